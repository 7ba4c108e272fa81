// The desktop build's window back end: the SDL2 one.
#include "display/display_local.h"

// ---- State -------------------------------------------------------------------------
static const WindowBackend SdlWindow = {SdlInit,         SdlShutdown,   SdlDesktopSize,  SdlScreenOpen,
                                        SdlScreenClose,  SdlScreenFlip, SdlMouseLeftPoll};

// ---- Local operations -------------------------------------------------------------------
const WindowBackend* WindowBackendOf(DisplayBackend backend) {
  return backend == DisplayBackend::Sdl ? &SdlWindow : nullptr;
}
