// Test page script: records what the page's security policy allowed.
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.violatedDirective));
const injected = document.createElement("script");
injected.textContent = "window.injectedInlineRan = true;";
document.head.append(injected);
window.moduleText = "Grüße";
window.moduleRan = true;
