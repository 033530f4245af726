import './styles/base.css';
import { whenReady } from './bridge';
import { mountStartScreen } from './startScreen';

const root = document.getElementById('app');
if (root !== null) {
    mountStartScreen(root, whenReady());
}
