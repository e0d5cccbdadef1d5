// A path node drawn from its SVG data through the canvas's own path object:
// the text is turned into a Path2D once (shared by every node that draws the
// same text, such as a link's plate and its tyre mask) and filled and stroked
// natively, where Konva's own path parses the text itself on every change
// and replays it command by command on every drawing.
import Konva from 'konva';
import type { Context } from 'konva/lib/Context';

/** Parsed paths by their text; the oldest go first once the table is full. */
const parsed = new Map<string, Path2D>();
const PARSED_LIMIT = 512;

export function path2d(data: string): Path2D {
  let path = parsed.get(data);
  if (!path) {
    path = new Path2D(data);
    if (parsed.size >= PARSED_LIMIT) parsed.delete(parsed.keys().next().value!);
    parsed.set(data, path);
  }
  return path;
}

export class OutlinePath extends Konva.Shape {
  _sceneFunc(context: Context): void {
    if (this.attrs.data) context.fillStrokeShape(this);
  }
}

function fill(this: OutlinePath, context: Context): void {
  context.fill(path2d(String(this.attrs.data)), this.attrs.fillRule || 'nonzero');
}

function stroke(this: OutlinePath, context: Context): void {
  context.stroke(path2d(String(this.attrs.data)));
}

OutlinePath.prototype.className = 'OutlinePath';
OutlinePath.prototype._fillFunc = fill;
OutlinePath.prototype._fillFuncHit = fill;
OutlinePath.prototype._strokeFunc = stroke;
OutlinePath.prototype._strokeFuncHit = stroke;
