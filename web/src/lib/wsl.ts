// The WSL switch of the object that the shell injects. The page replaces
// that object with its connection record at its first server request, so the
// switch is read once, when the page's entry module loads this module.
export const wslEnabled: boolean = window.__QUORVEL__?.wsl === true;
