// Assistant access as the rest of the page uses it: the relay client and its
// controller, the authorisation client, the settings and the approval page.
export * from './origins';
export * from './relayClient';
export * from './controller';
export * from './authClient';
export * from './authAgentFlow';
export * from './switchAccess';
export * from './texts';
export * from './service';
