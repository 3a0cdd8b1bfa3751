// The web service's address the account screens sign in to. The desktop build always uses the
// built-in one; a test of the whole program may point it at a service on this machine through
// the page address ("?cloud-api=http://127.0.0.1:PORT"), and never anywhere else, so a password
// can only ever go to the product's service or to this computer.

export const BUILT_IN_API_URL = "https://api.varnello.app";
export const API_URL_KEY = "varnello:cloud-api-url";

function loopback(candidate: string): string | null {
  try {
    const url = new URL(candidate);
    if (url.protocol !== "http:" || (url.hostname !== "127.0.0.1" && url.hostname !== "localhost")) return null;
    if (url.pathname !== "/" || url.search !== "" || url.hash !== "" || url.username !== "" || url.password !== "") return null;
    return url.origin;
  } catch {
    return null;
  }
}

export function cloudApiUrl(search: string = typeof window === "undefined" ? "" : window.location.search): string {
  const asked = new URLSearchParams(search).get("cloud-api");
  return (asked !== null ? loopback(asked) : null) ?? BUILT_IN_API_URL;
}
