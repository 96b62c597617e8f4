import { render } from 'preact';
import './styles.css';
import { App } from './appShell/index.js';
import { installDemoBridge } from './appShell/demoBridge.js';

// A preview build (vite build --mode demo) answers the shell's messages with
// fixture data; the shipped build leaves this out entirely.
if (import.meta.env.MODE === 'demo') installDemoBridge();

render(<App />, document.getElementById('root'));
