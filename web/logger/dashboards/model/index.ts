// The dashboard model: channel catalogue, colours, documents, presets, the
// layout's pure functions and names.
export * from './catalogue';
export * from './colors';
export * from './schemas';
export * from './defaults';
export * from './presets';
export * from './layout';
export * from './names';
