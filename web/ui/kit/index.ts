// The component kit: import components from here and install the kit once
// with `app.use(UiKit)` (registers the tooltip directive and the theme).
import type { App } from 'vue';
import { vTooltip } from '../composables/tooltip';
import '../styles/fonts';
import '../styles/theme.css';

export { default as AnimatedEllipsis } from './AnimatedEllipsis.vue';
export { default as AlertBanner } from './AlertBanner.vue';
export { default as AppToast } from './AppToast.vue';
export { default as Autocomplete } from './Autocomplete.vue';
export { default as ButtonConfirmAction } from './ButtonConfirmAction.vue';
export { default as ButtonLoadingSpinner } from './ButtonLoadingSpinner.vue';
export { default as ButtonMenu } from './ButtonMenu.vue';
export { default as ButtonStandard } from './ButtonStandard.vue';
export { default as Checkbox } from './Checkbox.vue';
export { default as CollapsibleContainer } from './CollapsibleContainer.vue';
export { default as FileInput } from './FileInput.vue';
export { default as IconToggle } from './IconToggle.vue';
export { default as IconWrapper } from './IconWrapper.vue';
export { default as InfoIconPanel } from './InfoIconPanel.vue';
export { default as InlineInput } from './InlineInput.vue';
export { default as InlineLabel } from './InlineLabel.vue';
export { default as InlineSelect } from './InlineSelect.vue';
export { default as InlineSelectColorItem } from './InlineSelectColorItem.vue';
export { default as InputTable } from './InputTable.vue';
export { default as KeyCaps } from './KeyCaps.vue';
export { default as ListSelect } from './ListSelect.vue';
export { default as Loader } from './Loader.vue';
export { default as MenuDivider } from './MenuDivider.vue';
export { default as MenuItem } from './MenuItem.vue';
export { default as Modal } from './Modal.vue';
export { default as PageHeader } from './PageHeader.vue';
export { default as RadioSlider } from './RadioSlider.vue';
export { default as RangeSlider } from './RangeSlider.vue';
export { default as SectionLabel } from './SectionLabel.vue';
export { default as StatusCard } from './StatusCard.vue';
export { default as SvgPieChart } from './SvgPieChart.vue';
export { default as TabContainer } from './TabContainer.vue';
export { default as TableHeaderPanel } from './TableHeaderPanel.vue';
export { default as TableHeaderSort } from './TableHeaderSort.vue';
export { default as TextCell } from './TextCell.vue';
export { default as TextField } from './TextField.vue';
export { default as ToastStack } from './ToastStack.vue';
export { default as ToggleSwitch } from './ToggleSwitch.vue';
export * from './icons';
export * from './types';
export { vTooltip, type TooltipOptions, type TooltipValue } from '../composables/tooltip';
export { html, trustHtml, isTrustedHtml, type TrustedHtml } from '../support/trustedHtml';
export { ModalStack } from '../composables/modalStack';
export { LoaderState } from '../support/loaderState';

export const UiKit = {
  install(app: App): void {
    app.directive('tooltip', vTooltip);
  },
};
