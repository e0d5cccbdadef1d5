import { reactive } from 'vue';

/**
 * Progress of a button's action: a spinner while loading, then a check mark
 * (isValid) or a cross (isInvalid) for a moment. Create with `new LoaderState()`;
 * the instance is reactive.
 */
export class LoaderState {
  valid = false;
  invalid = false;
  isLoading = false;

  constructor() {
    // Return the reactive proxy so that components follow every change.
    return reactive(this) as LoaderState;
  }

  startLoading(): void {
    this.isLoading = true;
  }

  stopLoading(): void {
    this.isLoading = false;
  }

  /** Shows the check mark for `ms`, then clears it and the loading flag. */
  isValid(ms = 500): Promise<true> {
    this.valid = true;
    return new Promise((resolve) =>
      setTimeout(() => {
        this.valid = false;
        this.isLoading = false;
        resolve(true);
      }, ms),
    );
  }

  /** Shows the cross for `ms`, then clears it and the loading flag. */
  isInvalid(ms = 500): Promise<true> {
    this.invalid = true;
    return new Promise((resolve) =>
      setTimeout(() => {
        this.invalid = false;
        this.isLoading = false;
        resolve(true);
      }, ms),
    );
  }
}
