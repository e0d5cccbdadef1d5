// Points, circles, pivots, polygons and shapes in model millimetres, y up.

export type Vec = [number, number];

/** A closed list of points; counter-clockwise (positive area) bounds a filled region. */
export type Polygon = Vec[];

/** Polygons filled by the non-zero rule: holes run the other way round. */
export type Shape = Polygon[];

export interface Circle {
  center: Vec;
  radius: number;
}

export interface Pivot {
  point: Vec;
  diameter: number;
  /** Wall round the bore; PIVOT_SURROUND when not given. */
  surround?: number;
  /** Data-logger sensor mounts never carry a truss. */
  sensor?: boolean;
  /** Unit direction a shock eye pulls along; its lobe's neck leans that way. */
  toward?: Vec;
}

/** A rigid motion: turn by `rot` (rad) about `about`, then move by `disp`. */
export interface RigidMotion {
  about: Vec;
  rot: number;
  disp: Vec;
}
