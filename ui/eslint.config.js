import path from 'node:path';
import { fileURLToPath } from 'node:url';
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

// import.meta.dirname needs Node 20.11; Debian 12 ships Node 18.
const rootDir = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig(
    {
        ignores: ['dist/', 'src/generated/', 'node_modules/', 'coverage/'],
    },
    js.configs.recommended,
    tseslint.configs.strictTypeChecked,
    tseslint.configs.stylisticTypeChecked,
    {
        languageOptions: {
            parserOptions: {
                projectService: true,
                tsconfigRootDir: rootDir,
            },
        },
    },
    // A page imports only from the shared rooms (pages/shared, shell, model, session, bridge, …)
    // and its own folder, never from a sibling page: what two pages need lives in pages/shared.
    {
        files: ['src/pages/*/*.ts'],
        rules: {
            'no-restricted-imports': [
                'error',
                {
                    patterns: [
                        {
                            regex: '^\\.\\./(?!shared/)[^./][^/]*/',
                            message: 'A page imports from pages/shared, not from another page.',
                        },
                        {
                            regex: '^\\.\\./\\.\\./pages/',
                            message: 'A page imports from pages/shared, not from another page.',
                        },
                    ],
                },
            ],
        },
    },
    {
        files: ['src/pages/*/*/*.ts'],
        rules: {
            'no-restricted-imports': [
                'error',
                {
                    patterns: [
                        {
                            regex: '^\\.\\./\\.\\./(?!shared/)[^./][^/]*/',
                            message: 'A page imports from pages/shared, not from another page.',
                        },
                        {
                            regex: '^\\.\\./\\.\\./\\.\\./pages/',
                            message: 'A page imports from pages/shared, not from another page.',
                        },
                    ],
                },
            ],
        },
    },
    {
        files: ['**/*.js', '**/*.mjs'],
        extends: [tseslint.configs.disableTypeChecked],
    },
);
