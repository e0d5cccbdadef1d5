// The global keyboard shortcuts, bound by the root component for as long as
// it is mounted. A matching key press has its default action prevented and
// emits its app event.
import { onBeforeUnmount, onMounted } from 'vue';
import { useRoute } from 'vue-router';
import { ModalStack } from '@/ui/composables/modalStack';
import { useUserStore } from '@/stores/user';
import { useViewDataStore } from '@/stores/viewData';
import { AppEventBus } from '@/ui/events/bus';
import { globalShortcutFor, type ShortcutContext } from '@/ui/events/keys';

export function useGlobalShortcuts(): void {
  const route = useRoute();
  const user = useUserStore();
  const view = useViewDataStore();

  const context = (): ShortcutContext => ({
    path: route.path,
    signedIn: user.isLoggedIn,
    singleKeyShortcuts: user.state.settings?.singleKeyShortcuts !== false,
    shortcutsShown: view.state.showShortcutsModal,
    loadPanelShown: view.state.showLoadPanel,
    modalOpen: ModalStack.anyOpen(),
  });

  const onKeydown = (event: KeyboardEvent) => {
    const match = globalShortcutFor(event, context());
    if (!match) return;
    event.preventDefault();
    if (match.event) AppEventBus.emit(match.event, match.payload);
  };

  onMounted(() => window.addEventListener('keydown', onKeydown));
  onBeforeUnmount(() => window.removeEventListener('keydown', onKeydown));
}
