// The module player: what a host calls. The player loads an XM module through
// five file callbacks that the host registers, and plays it as 16-bit stereo
// at 44100 frames per second on a thread of its own.
//
// Threads. Every call below runs on the host's thread (the "caller's thread"):
// registering callbacks, SongLoad, SongPlay, SongStop, SongFree and
// PlayerLastError. SongPlay renders the first two seconds of music on the
// caller's thread, then starts the player thread, which from then on alone
// renders blocks: it reads the playing song (patterns, instruments, samples)
// and owns the voices, the channels, the mix buffer and the output ring.
// The two threads share only the song and three hand-over flags (stop
// requested, rendering in progress, thread finished); there is no lock.
// SongStop and SongFree wait until the player thread has finished before they
// return, so after either the caller may touch or release anything again.
// Registration and loading are not synchronised with each other: do not
// overlap them, and do not free a song from one thread while loading another.
//
// Ownership. The player owns everything it allocates; the caller owns a Song
// from a successful SongLoad until SongFree. A failed SongLoad leaves nothing
// allocated.
#pragma once
#include <cstdint>

struct Song;

// ---- File callbacks ----------------------------------------------------------
// A stream as the host's callbacks know it; 0 means no stream.
typedef void* StreamHandle;

typedef StreamHandle (*FileOpenCallback)(const char* name);                      // open the named data; 0 on failure
typedef int32_t (*FileCloseCallback)(StreamHandle handle);                         // release a handle open returned; result ignored
typedef int32_t (*FileReadCallback)(void* buffer, int32_t count, StreamHandle handle);  // copy up to count bytes, advance; bytes delivered
typedef int32_t (*FileSeekCallback)(StreamHandle handle, int32_t offset, int32_t mode); // mode 0 absolute, 1 relative (offset >= 0); result ignored
typedef int32_t (*FileTellCallback)(StreamHandle handle);                          // position in bytes from the start

struct FileCallbacks {
  FileOpenCallback open;
  FileCloseCallback close;
  FileReadCallback read;
  FileSeekCallback seek;
  FileTellCallback tell;
};

// Registers all five callbacks; if any is null, all five are cleared.
void PlayerSetFileCallbacks(FileOpenCallback open, FileCloseCallback close, FileReadCallback read,
                            FileSeekCallback seek, FileTellCallback tell);

// ---- Songs -------------------------------------------------------------------
// Optional source of sample data: fill buffer with byteCount bytes of plain
// (not delta-coded) values, signed bytes for bits 8, little-endian signed
// 16-bit values for bits 16; instrument and slot are zero-based. Result ignored.
typedef void (*SampleReader)(void* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t slot);

Song* SongLoad(const char* name, SampleReader reader);  // open name, load the XM module, close; null on failure
bool SongFree(Song* song);                               // stop playback (of any song), release the song; false for null
bool SongPlay(Song* song);                               // (re)start the song from its first order; true when playing
bool SongStop(Song* song);                               // stop whatever plays (song only tested for null); false for null

// Why the last SongLoad failed, as a short lower-case phrase ("not an XM
// module", ...); "" after a successful load. Valid until the next SongLoad.
const char* PlayerLastError();

// Where the file of the last successful SongLoad ended before the module did
// ("file ends inside the sample data of instrument 3", ...): such a song
// plays, with missing sample data holding its last value and missing
// instruments silent. "" when the file was whole.
const char* PlayerLastWarning();

// ---- Audio devices -----------------------------------------------------------
// SongPlay opens the chosen back end (player/audio_device.h): the sound card
// through SDL2 unless another is set. A change takes effect at the next SongPlay.
struct AudioDevice;
void PlayerAudioDeviceSet(const AudioDevice* device);  // back end for later SongPlay calls; null = SDL2

// ---- Playback position ---------------------------------------------------------
// Where the music is that is being heard now: the player renders about two
// seconds ahead of the device, so the song's own position runs that far ahead.
struct PlayerPosition {
  int32_t orderPos;       // order index of the block the device plays
  int32_t pattern;        // the pattern that order entry names
  int32_t row;            // row at the start of that block
  uint64_t framesPlayed;  // frames the device has played since SongPlay (44100 per second)
};
bool PlayerPositionHeard(PlayerPosition* position);  // fill in what plays now; false when stopped

// Waits until the player thread has acted on the device position as it is
// now (for tests that move the virtual device by hand); false when no thread
// runs or it does not answer within a minute.
bool PlayerThreadCatchUp();
