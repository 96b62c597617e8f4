import { render } from 'preact';
import './styles.css';

function Placeholder() {
  return <main class="p-8 text-lg">Rivezezer Tallyfin</main>;
}

render(<Placeholder />, document.getElementById('app'));
