import type { Mock } from 'vitest';

export interface SentRequest {
    url: string;
    method: string | undefined;
    headers: Headers;
    /** The body parsed as JSON. */
    body: unknown;
}

/** The requests a mocked fetch received, with the URL and JSON body checked to be text. */
export function sentRequests(fetchMock: Mock<typeof fetch>): SentRequest[] {
    return fetchMock.mock.calls.map(([input, init]) => {
        if (typeof input !== 'string') {
            throw new Error('fetch was called with something other than a URL string');
        }
        const body = init?.body;
        if (typeof body !== 'string') {
            throw new Error('fetch was called without a text body');
        }
        return {
            url: input,
            method: init?.method,
            headers: new Headers(init?.headers),
            body: JSON.parse(body) as unknown,
        };
    });
}
