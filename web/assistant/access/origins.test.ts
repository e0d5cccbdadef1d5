import { afterEach, describe, expect, it } from 'vitest';
import { isServiceOrigin } from '@/shared';
import { assistantOrigins, relayAddress, setAssistantOrigins } from './origins';

describe('assistant access origins', () => {
  afterEach(() => setAssistantOrigins(null));

  it.each([
    ['https on any host', 'https://team.example.org', true],
    ['https with a port', 'https://team.example.org:8443', true],
    ['http on 127.0.0.1', 'http://127.0.0.1:5001', true],
    ['http on localhost', 'http://localhost:5001', true],
    ['http on [::1]', 'http://[::1]:5001', true],
    ['http on 127.0.0.1 with port 80 written out', 'http://127.0.0.1:80', true],
    ['https with port 443 written out', 'https://team.example.org:443', true],
    ['an address with user info', 'https://me@team.example.org', false],
    ['http on another host', 'http://team.example.org', false],
    ['http on a host named like loopback', 'http://localhost.example.org:5001', false],
    ['http on a host starting with 127.0.0.1', 'http://127.0.0.1.example.org', false],
    ['an address with a path', 'https://team.example.org/app', false],
    ['another scheme', 'ws://127.0.0.1:5001', false],
    ['not an address', 'nonsense', false],
  ])('%s', (_, origin, ok) => {
    expect(isServiceOrigin(origin)).toBe(ok);
  });

  it('takes both origins only when both are usable', () => {
    setAssistantOrigins({ relay: 'https://relay.example.org/', auth: 'http://127.0.0.1:5001' });
    expect(assistantOrigins()).toEqual({ relay: 'https://relay.example.org', auth: 'http://127.0.0.1:5001' });
    setAssistantOrigins({ relay: 'http://relay.example.org', auth: 'http://127.0.0.1:5001' });
    expect(assistantOrigins()).toBeNull();
  });

  it.each([
    ['https://relay.example.org', 'wss://relay.example.org/relay'],
    ['https://relay.example.org:8443', 'wss://relay.example.org:8443/relay'],
    ['http://127.0.0.1:5001', 'ws://127.0.0.1:5001/relay'],
  ])('the relay socket of %s is %s', (origin, socket) => {
    expect(relayAddress(origin)).toBe(socket);
  });
});
