// The solver as the rest of the page uses it.
export { initEngine, isSolverReady, isEngineTrap, engineBindings, type SolverBindings } from './engine';
export * from './errors';
export * from './facade';
export { toSolverJson, withSolveResolution, type SolverBike } from './payload';
export {
  decodeTravelSweep,
  sweepStateForTravel,
  type TravelSweep,
  type LinkTransform,
  type SweepTermination,
} from './sweep';
export { drivetrainPoseSchema, type DrivetrainPose } from './pose';
export {
  nonFinitePaths,
  reportSolverFailure,
  setSolverLogger,
  solverReport,
  type SolverLogger,
  type SolverReport,
  type SolverFailureReport,
} from './report';
export * from './validity';
