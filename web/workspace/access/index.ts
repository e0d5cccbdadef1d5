// Access controls, sharing, the shared-bike preview and the saved-bike picker.
export * from './access';
export { PUBLIC_LIBRARY, pickerDate, pickerRows, rowDetails } from './picker';
export * from './sharePreview';
