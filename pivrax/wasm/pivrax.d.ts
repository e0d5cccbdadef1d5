// Types of the solver's WebAssembly module (built from wasm/bindings.cpp).

export interface PivraxModule {
  pitch_radius(teeth: number): number;
  drivetrain_shock_sag(): number;
}

export interface PivraxModuleOptions {
  /** Called when the module aborts; the module is unusable afterwards. */
  onAbort?: (what: unknown) => void;
  print?: (text: string) => void;
  printErr?: (text: string) => void;
}

declare function create_pivrax(options?: PivraxModuleOptions): Promise<PivraxModule>;
export default create_pivrax;
