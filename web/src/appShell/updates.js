// Asking for a newer version and installing it.
import { processControl, updater } from '../platform/bridge.js';

/** The longest the update check may take before the page carries on without it. */
export const updateCheckTimeoutMs = 10_000;

/**
 * The available update, or null when there is none, the check fails or it
 * does not answer within `updateCheckTimeoutMs`; a later answer is ignored.
 */
export async function checkForUpdate() {
  let timer;
  let timedOut = false;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => {
      timedOut = true;
      resolve(null);
    }, updateCheckTimeoutMs);
  });
  const check = Promise.resolve()
    .then(() => updater.check({}))
    .then(
      (update) => update ?? null,
      (err) => {
        // A failure after the time limit is as ignored as a late answer.
        if (!timedOut) console.error('Update check failed (continuing without it):', err);
        return null;
      },
    );
  try {
    return await Promise.race([check, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Downloads and installs the update, reporting (bytes done, total or null)
 * as it goes, then restarts the application.
 */
export async function installUpdate(update, onProgress) {
  let done = 0;
  let total = null;
  await updater.downloadAndInstall(update.rid, (event) => {
    if (!event) return;
    if (event.event === 'Started') {
      total = event.data?.contentLength ?? null;
      onProgress?.(0, total);
    } else if (event.event === 'Progress') {
      done += event.data?.chunkLength ?? 0;
      onProgress?.(done, total);
    } else if (event.event === 'Finished') {
      onProgress?.(total ?? done, total);
    }
  });
  await processControl.relaunch();
}
