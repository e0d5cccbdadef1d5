// Summary plots: the tile grid, the cards and their texts.
export * from './model';
export { default as SummaryBody } from './SummaryBody.vue';
export { default as SummaryCardView } from './SummaryCardView.vue';
