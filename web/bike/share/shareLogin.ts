// The navigation bar's "Login" on the share page. The share page hands in how
// the shown bike is carried through sign-in; the bar then goes to "/login".
type ShareLoginCarrier = () => void;

let carrier: ShareLoginCarrier | null = null;

/** Set by the share page while it shows a bike; null when it leaves. */
export function setShareLoginCarrier(next: ShareLoginCarrier | null): void {
  carrier = next;
}

export function carryShownBike(): void {
  carrier?.();
}
