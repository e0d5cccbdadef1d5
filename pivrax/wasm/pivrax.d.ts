// Types of the solver's WebAssembly module (built from wasm/bindings.cpp).

/**
 * The "status" member that ends every answer of `solve_bike` and `solve`:
 * "ok" (the solved curves), "unsolvable" ({"result": null, ...}), "refused"
 * ({"error": "invalid parameters", "params", ...}), "chipFailed" ({"error":
 * "invalid flip chip config", "issue"?, ...}) or "unreadable" ({"error":
 * "invalid bike JSON: ..."}).
 */
export type PivraxSolveStatus = 'ok' | 'unsolvable' | 'refused' | 'chipFailed' | 'unreadable';

export interface PivraxModule {
  /**
   * Solves a bike with its selected flip chip; answers JSON text whose last
   * member, "status", names the form: see `PivraxSolveStatus`.
   */
  solve_bike(bikeJson: string): string;
  /** As solve_bike without applying the flip chip. */
  solve(bikeJson: string): string;
  /** The flip-chip solution, or {"error": text}. */
  solve_chip(bikeJson: string): string;
  /** The derived geometry, or {"error": text}. */
  compute_geometry(bikeJson: string): string;
  /** The travel sweep buffer, version 2 (a copy owned by the caller). */
  solve_sweep(bikeJson: string, resolution: number): Float32Array;
  /** {"pose": pose or null} or {"error": text}; gear and chainLinks are 32-bit integers. */
  drivetrain_pose(
    bikeJson: string,
    sagPointsJson: string,
    currentPointsJson: string,
    gear: number,
    chainLinks: number,
    bAngleDeg: number,
  ): string;
  drivetrain_shock_sag(): number;
  pitch_radius(teeth: number): number;
  /** Emscripten runtime: the current stack pointer and its reset. */
  stackSave(): number;
  stackRestore(pointer: number): void;
}

export interface PivraxModuleOptions {
  /** Called when the module aborts; the module is unusable afterwards. */
  onAbort?: (what: unknown) => void;
  print?: (text: string) => void;
  printErr?: (text: string) => void;
  /** The module bytes, when they are not to be taken from inside the script. */
  wasmBinary?: ArrayBuffer | Uint8Array;
}

declare function create_pivrax(options?: PivraxModuleOptions): Promise<PivraxModule>;
export default create_pivrax;
