// What the page says when a file does not load as a recording.

// Words of a kinematics export's header: such a file is a leverage curve, not a ride.
const KINEMATICS_WORD = /(?<![\w])(leverage|lev|d_shock|d_wheel\w*|antisquat|antirise)(?![\w])/i;

/** The text shown for a recording whose decode failed with the engine's `detail`. */
export function daqLoadFailureText(name: string, detail: string): string {
  if (detail.includes('unrecognized file format')) {
    if (KINEMATICS_WORD.test(detail)) {
      return `${name} is a leverage or kinematics file, not a TarvoDAQ recording. To use it, load it as the leverage curve under Config → Travel & leverage.`;
    }
    return `${name} is not a TarvoDAQ or BYB recording. Choose a CSV file the TarvoDAQ logger saved, or a .byb file from BYB Telemetry.`;
  }
  return `Could not load ${name}: ${detail}`;
}
