// The start of playback: the state every rendering begins from, whether the
// blocks go to a sound card (SongPlay) or to a file (dod-xm render).
#include <algorithm>
#include <cstring>

#include "player/player_local.h"

// ---- Operations ----------------------------------------------------------------

void PlaybackStart(Song* song) {
  // Every voice idle, knowing its own slot, with a step of exactly one frame.
  std::memset(Player.voiceTable, 0, sizeof(Player.voiceTable));
  for (int32_t i = 0; i < VoiceCount; i++) {
    Player.voiceTable[i].index = i;
    Player.voiceTable[i].stepInteger = 1;
  }

  song->globalVolume = song->initialGlobalVolume;
  song->nextOrderPos = -1;
  song->nextRow = -1;
  song->speed = song->defaultTempo;
  song->row = 0;
  song->orderPos = 0;
  song->samplesToTick = 0;
  song->tick = 0;
  song->patternDelay = 0;
  SetBpm(song, song->defaultBpm);

  // Channels start silent: no instrument yet, so no volume and no fadeout level.
  const int32_t channels = std::clamp<int32_t>(song->channelCount, 0, MaxChannels);
  std::memset(Player.channelTable, 0, sizeof(Channel) * channels);
  for (int32_t c = 0; c < channels; c++) Player.channelTable[c].voice = &Player.voiceTable[c];

  Player.currentSong = song;
  Player.writeBlock = 0;
}
