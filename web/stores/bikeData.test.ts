// @vitest-environment happy-dom
// The page's binding of the open-bike store: one store per pinia, coloured for
// the theme the view state shows.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPinia, disposePinia, setActivePinia, type Pinia } from 'pinia';
import { PALETTE } from '@/bike/store';
import { useBikeDataStore } from './bikeData';
import { useViewDataStore } from './viewData';

let pinia: Pinia;

beforeEach(() => {
  localStorage.clear();
  pinia = createPinia();
  setActivePinia(pinia);
});
afterEach(() => disposePinia(pinia));

describe('the page open-bike store', () => {
  it('is one store per pinia and colours new bikes for the current theme', () => {
    const bikes = useBikeDataStore();
    expect(useBikeDataStore()).toBe(bikes);
    bikes.putBike();
    expect(bikes.selectedBike?.display.color).toBe(PALETTE[0]);

    const view = useViewDataStore();
    view.toggleDarkMode();
    expect(view.state.isDarkMode).toBe(true);
    bikes.putBike();
    // the dark theme's palette starts with the second group of six
    expect(bikes.selectedBike?.display.color).toBe(PALETTE[6]);
  });
});
