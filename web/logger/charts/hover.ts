// The page-wide hover time every chart reads and writes, in seconds of the
// primary run (null when the pointer is over no chart). It is cleared when
// the last chart using it goes.
import { readonly, ref } from 'vue';

const time = ref<number | null>(null);
let users = 0;

export const hoverTime = readonly(time);

export function setHoverTime(t: number | null): void {
  time.value = t !== null && Number.isFinite(t) ? t : null;
}

/** A chart starts using the hover time; the returned function ends that. */
export function useHoverTime(): () => void {
  users += 1;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    users -= 1;
    if (users <= 0) {
      users = 0;
      time.value = null;
    }
  };
}
