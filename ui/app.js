window.addEventListener("DOMContentLoaded", () => { if (window.shell) window.shell.invoke("status", {}); });
