// The travel maps processing uses and where they come from: the stores build
// the `travelMapSource` store with `travelMapSourceSetup` (web/logger/travel).
export type { PreviewCurve, RearCurves, TravelMap, TravelMapContext, TravelMapState } from '../travel/types';
export { travelMapSourceSetup, type TravelMapSourceApi, type TravelMapSourceSetup } from '../travel/travelMapSource';
