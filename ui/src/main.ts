import './styles/base.css';
import './styles/shell.css';
import './styles/dashboard.css';
import './styles/devicePages.css';
import './styles/pages.css';
import { whenReady } from './bridge';
import { exportConfiguration, importConfigurationFile } from './configFile';
import { startApp } from './shell/app';

const root = document.getElementById('app');
if (root !== null) {
    startApp(root, whenReady(), {
        exportConfiguration: () => {
            void exportConfiguration();
        },
        importConfiguration: (file) => {
            void importConfigurationFile(file);
        },
    });
}
