export * from './geometry';
export * from './numbers';
export * from './curves';
export * from './utilities';

import * as geometry from './geometry';
import * as numbers from './numbers';
import * as curves from './curves';
import * as utilities from './utilities';

/** The plane-geometry, number and curve routines as one kit. */
export const NumericKit = { ...geometry, ...numbers, ...curves };
/** The small common utilities as one kit. */
export const CommonUtilities = { ...utilities };
