// The user's processing settings, read from the live user document and saved
// back into it. The page keeps no copy: a saved value comes back with the
// document.
import { computed } from 'vue';
import { z } from 'zod';
import { UNKNOWN_ERROR_MESSAGE, daqSettingsFields, daqSettingsSchema, type ApiResult, type DaqSettings } from '@/cloud';
import type { BikeInfo } from '@/bike/stored';
import { deepCopy, type ToasterApi } from '@/shared';

export const SIGN_IN_TO_SAVE_TEXT = 'Sign in to save DAQ settings';
export const INVALID_SETTINGS_TEXT = 'Those DAQ settings are not valid';
export const SAVE_FAILED_TEXT = 'Could not save DAQ settings: ';
export const DAQ_FEATURE = 'DAQ';

/** What the DAQ stores use of the user store. */
export interface DaqUserSource {
  readonly state: {
    readonly claims: unknown;
    readonly userInfo: { readonly daqSettings?: unknown } | null;
    /** The library lists a bike as the leverage source is found in. */
    readonly publicBikes?: readonly BikeInfo[];
    readonly privateBikes?: readonly BikeInfo[];
    readonly teamBikes?: readonly BikeInfo[];
  };
  updateUserData(fields: Record<string, unknown>): Promise<ApiResult<null> | null>;
}

export type DaqLogger = Pick<ToasterApi, 'emit' | 'toast'>;

export interface UpdateOptions {
  /** Only a warning in the log instead of a toast (saves the page makes on its own). */
  quiet?: boolean;
}

const wholeSettings = z.strictObject(daqSettingsFields);

export function daqSettingsSetup(user: () => DaqUserSource, logger: DaqLogger) {
  /** The stored settings, each field kept only when it passes its rule; the defaults without a user document. */
  const settings = computed<DaqSettings>(() => daqSettingsSchema.parse(user().state.userInfo?.daqSettings ?? {}));

  function tell(text: string, quiet: boolean, error?: unknown): void {
    if (quiet) {
      logger.emit(text, 'warn', { feature: DAQ_FEATURE });
      return;
    }
    logger.toast(text, 'error');
    if (error instanceof Error) logger.emit(error, 'error', { feature: DAQ_FEATURE, additionalData: { message: text } });
  }

  /** Saves the settings with `partial` merged in; false (and told) when it could not. */
  async function updateDaqSettings(partial: Partial<DaqSettings>, { quiet = false }: UpdateOptions = {}): Promise<boolean> {
    const source = user();
    if (!source.state.claims) {
      tell(SIGN_IN_TO_SAVE_TEXT, quiet);
      return false;
    }
    const checked = wholeSettings.safeParse({ ...deepCopy(settings.value), ...partial });
    if (!checked.success) {
      tell(INVALID_SETTINGS_TEXT, quiet);
      return false;
    }
    const result = await source.updateUserData({ daqSettings: checked.data });
    if (!result || result.error) {
      tell(SAVE_FAILED_TEXT + (result?.message || UNKNOWN_ERROR_MESSAGE), quiet, result?.originalError);
      return false;
    }
    return true;
  }

  return { settings, updateDaqSettings };
}
