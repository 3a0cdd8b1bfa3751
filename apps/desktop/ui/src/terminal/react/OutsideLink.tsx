// A link to a web page outside the application. The desktop window opens no other window and
// leaves no page, so there the desktop program hands the address to the user's browser; a plain
// browser follows the link into a new tab, without access back to this page.

import { useState, type ReactNode } from "react";
import { insideShell, openInBrowser } from "../../shell/shell";
import { errorText } from "../errors";

export function OutsideLink({ href, className, children }: { href: string; className?: string; children: ReactNode }) {
  const [failure, setFailure] = useState<string | null>(null);
  return (
    <>
      <a
        href={href}
        className={className}
        target="_blank"
        rel="noreferrer noopener"
        onClick={(e) => {
          if (!insideShell()) return;
          e.preventDefault();
          setFailure(null);
          openInBrowser(href).catch((reason: unknown) => setFailure(`Could not open the link: ${errorText(reason)}`));
        }}
      >
        {children}
      </a>
      {failure !== null && (
        <span className="error" role="alert">
          {" "}
          {failure}
        </span>
      )}
    </>
  );
}
