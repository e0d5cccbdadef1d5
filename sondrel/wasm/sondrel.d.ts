// Types of the data-logger engine's WebAssembly module (built from wasm/bindings.cpp).

export interface SondrelModule {
  engine_version(): number;
}

export interface SondrelModuleOptions {
  onAbort?: (what: unknown) => void;
  print?: (text: string) => void;
  printErr?: (text: string) => void;
}

declare function create_sondrel(options?: SondrelModuleOptions): Promise<SondrelModule>;
export default create_sondrel;
