// Dimensions of pivots, tubes and plates that every part outline is built
// from, in millimetres unless a name says otherwise.

export const PIVOT_DIAMETER = 20;
export const FRAME_PIVOT_DIAMETER = 24;
export const RAIL_MOUNT_DIAMETER = 20;
export const BRAKE_ARM_PIVOT_DIAMETER = 15;
export const BRAKE_ARM_TUBE_DIAMETER = 15;
export const SENSOR_PIVOT_DIAMETER = 14;
export const BB_DIAMETER = 35;
export const BB_SURROUND = 6;
export const BB_SHELL_FILLET = 6;
export const PIVOT_SURROUND = 5;
export const BEND_PIVOT_SURROUND = 8;
export const TOP_TUBE_DROP = 50;
export const TOP_TUBE_FROM_BB = 330;
export const SEAT_TUBE_MIN_STRAIGHT = 60;
/** Degrees. */
export const NECK_MAX_LEAN = 45;
export const SHORT_LINK_MEMBER_SCALE = 0.4;
export const TRUSS_MIN_HEIGHT_RATIO = 0.3;
export const TRUSS_MAX_PROTRUSION = 60;
/** mm². */
export const TRUSS_MIN_HOLE_AREA = 100;
export const STANCHION_RESERVE = 35;
export const TOP_TUBE_HEAD_OFFSET = 25;
export const DOWN_TUBE_HEAD_OFFSET = 45;
export const DOWN_TUBE_KINK: readonly [number, number] = [70, 15];
export const HEAD_TUBE_UPPER_ID = 42;
export const HEAD_TUBE_LOWER_ID = 52;
export const HEAD_TUBE_WALL = 5;
export const HEADSET_CUP_INSET = 2;
export const HEADSET_CUP_FLANGE_RATIO = 0.3;
export const HEADSET_CUP_FLANGE_MAX = 3;
export const HEADSET_CUP_BODY_TAPER = 4;
export const UPPER_HEADSET_CUP_TOP_DIAMETER = 35;
export const STACK_CORNER_RADIUS = 2;
export const CORNER_RADIUS = 4;
export const LOBE_TAPER = 1.3;
export const SHORT_LINK_LOBE_TAPER = 2;

/** The slider's tube (stanchion or rail), block, seals, notch, collar and bushing. */
export const SLIDER = {
  TUBE_DIAMETER: 20,
  BLOCK_LENGTH: 50,
  BLOCK_WALL: 6,
  SEAL_LENGTH: 10,
  CAP_LENGTH: 12,
  CAP_WALL: 3,
  MOUNT_LENGTH: 20,
  NOTCH_CLEARANCE: 1,
  NOTCH_WALL: 5,
  COLLAR_ENGAGEMENT: 10,
  COLLAR_LENGTH: 14,
  COLLAR_WALL: 4,
  COLLAR_SEAL_LENGTH: 4,
  MOUTH_WALL: 8,
  BUSHING_INSET: 4,
  BUSHING_LENGTH: 30,
  BUSHING_OFFSET: 12,
} as const;

const TUBE_RADIUS = SLIDER.TUBE_DIAMETER / 2;
/** Half widths and radii that follow from the slider dimensions. */
export const SLIDER_DERIVED = {
  TUBE_RADIUS,
  BLOCK_HALF_WIDTH: TUBE_RADIUS + SLIDER.BLOCK_WALL,
  NOTCH_HALF_WIDTH: TUBE_RADIUS + SLIDER.NOTCH_CLEARANCE,
  MOUTH_HALF_WIDTH: TUBE_RADIUS + SLIDER.NOTCH_CLEARANCE + SLIDER.MOUTH_WALL,
  NOTCH_CORNER_RADIUS: CORNER_RADIUS + SLIDER.NOTCH_CLEARANCE,
  /** How far pieces that must join are made to overlap. */
  OVERLAP: 1,
  /** Tubes and slider spans shorter than this are not drawn. */
  MIN_SPAN: 1,
} as const;

/** The yoke that extends a shock behind its end eye. */
export const SHOCK_EXTENSION = {
  shockEyeDiameter: 20,
  wall: 3,
  pivotDiameter: 10,
  minLength: 1,
  yokeHalfWidth: 20 / 2 + 3,
} as const;
