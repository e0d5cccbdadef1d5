// The left and right insets of the overview's plot area, which the offset
// slider below it takes so the two line up.
import { reactive } from 'vue';

export const overviewInsets = reactive({ left: 0, right: 0 });
