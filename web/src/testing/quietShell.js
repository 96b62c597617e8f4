// The shell services that the page shell's tests leave quiet: version
// 1.0.0, no update, no drops, no held answers. A test spreads them into its
// bridge and overrides those it drives.
import { vi } from 'vitest';

export function quietShellServices() {
  return {
    app: { getVersion: vi.fn(async () => '1.0.0') },
    updater: { check: vi.fn(async () => null), downloadAndInstall: vi.fn() },
    processControl: { relaunch: vi.fn(async () => {}) },
    onDragDropEvent: vi.fn(async () => () => {}),
    onAnswerHeld: vi.fn(() => () => {}),
  };
}
