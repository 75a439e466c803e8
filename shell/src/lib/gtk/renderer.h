#pragma once
// An engine workaround, kept apart so that it can go as a whole.

namespace duvarel {

// Before the engine starts: switches off its DMA-BUF renderer where that renderer leaves the window
// blank, or when the player asks for it.
void choose_renderer();

}  // namespace duvarel
