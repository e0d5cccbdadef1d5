// The navigation bar's "Login" on the share page: the share page hands in how
// the bike it shows is carried through sign-in, and the bar calls it before
// it goes to "/login".
type ShareLoginCarrier = () => void;

let carrier: ShareLoginCarrier | null = null;

/** Set by the share page while it shows a bike; null when it leaves. */
export function setShareLoginCarrier(next: ShareLoginCarrier | null): void {
  carrier = next;
}

export function carryShownBike(): void {
  carrier?.();
}
