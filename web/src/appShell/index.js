// The page shell: root component, sidebar and updates.
export { App } from './App.jsx';
export { Sidebar, navItems } from './Sidebar.jsx';
export { UpdateBanner } from './UpdateBanner.jsx';
export { checkForUpdate, installUpdate, updateCheckTimeoutMs } from './updates.js';
