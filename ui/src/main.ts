import './styles/base.css';
import './styles/shell.css';
import { whenReady } from './bridge';
import { startApp } from './shell/app';

// The configuration file's code loads with its first use; the frame brings the pages' styles.
const root = document.getElementById('app');
if (root !== null) {
    startApp(root, whenReady(), {
        exportConfiguration: () => {
            void import('./configFile').then((file) => file.exportConfiguration());
        },
        importConfiguration: (chosen) => {
            void import('./configFile').then((file) => file.importConfigurationFile(chosen));
        },
        compareConfiguration: (chosen) => {
            void import('./configFile').then((file) => file.compareConfigurationFile(chosen));
        },
    });
}
