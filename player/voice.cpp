// Voices: where the replay engine's channels reach the mixer. At the end of
// every tick UpdateVoice starts a channel's new note on a fresh voice, leaving
// the one it stops to ramp down, and turns the channel's volume, pan and
// period into the gains and the step the mixer plays with; the mixer stops a
// voice whose sample has ended.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/fixed_point.h"
#include "player/player_local.h"

// ---- Constants -----------------------------------------------------------------
// Output frames a voice may not advance per output frame: faster pitches are
// cut just below it (only absurd periods get this far).
constexpr uint32_t MaximumStepFrames = 256;
constexpr float VolumeScale = 7.4214768e-9f;     // 255 / 2^35: volume product to 0 ... 127
constexpr int32_t PartnerVoiceDistance = MaxChannels;  // channel n plays on voices n and n + 32
constexpr int32_t PanCentre = 128;
// The ft2 style's levels. A voice at full volume (127.5) has the gain 255
// (full scale) at that tracker's amplification 32; it mixes at amplification 4.
constexpr float Ft2GainPerVolume = 2.0f * 4.0f / 32.0f;
constexpr float Ft2PanScale = 256.0f;            // the square-root pan law divides the pan by this

// ---- Static helpers --------------------------------------------------------------
static int32_t PartnerVoiceIndex(int32_t index) {
  return index < PartnerVoiceDistance ? index + PartnerVoiceDistance : index - PartnerVoiceDistance;
}


// The voice a channel leaves for a new note: its gains fall to 0 over the
// mixer's ramp, and it plays on unheard until a note starts on it again.
static void VoiceRelease(Voice* voice) {
  voice->volume = 0.0f;
  voice->leftGain = 0.0f;
  voice->rightGain = 0.0f;
  voice->rampEdge = 1;
}

// A new note on the channel: the playing voice is left to ramp down on its
// own, the note starts from silence on the partner voice.
static Voice* VoiceStart(Channel* channel, const Sample* sample, Voice* voices) {
  Voice* voice = channel->voice;
  if (voice->sample != nullptr) {
    const int32_t partnerIndex = PartnerVoiceIndex(voice->index);
    Voice* partner = &voices[partnerIndex];
    *partner = *voice;
    partner->index = partnerIndex;
    VoiceRelease(voice);
    channel->voice = partner;
    voice = partner;
  }
  // A start offset at or past the end of the sound leaves the voice silent.
  const int64_t loopEnd = int64_t{sample->loopStart} + sample->loopLength;
  voice->sample = voice->startOffset != 0 && int64_t{voice->startOffset} >= loopEnd ? nullptr : sample;
  voice->position = voice->startOffset;
  voice->positionFraction = 0;
  voice->direction = DirectionForward;
  voice->startOffset = 0;
  voice->rampLeft = 0;
  voice->rampRight = 0;
  voice->rampRemaining = 0;
  voice->rampEdge = 1;
  return voice;
}

// The volume envelope's level in 16.16: its output; in the ft2 style, while
// it runs, its value with the fraction.
static double VolumeEnvelopeLevel(const Channel* channel, int32_t style) {
  const EnvelopeState& state = channel->volumeEnvelope;
  const Instrument* instrument = channel->playingInstrument;
  const bool running = instrument && (instrument->volumeEnvelope.type & EnvelopeOn) && !state.done;
  if (style == XmMixingFt2 && running) return static_cast<double>(state.value);
  return static_cast<double>(state.output) * Fixed16One;
}

// Volume 0 ... 255 from the channel volume, its envelope, its fadeout and
// the song's global volume. The product is kept whole, fraction and all: a
// channel at volume 1 under a falling envelope still falls on every tick
// instead of holding one coarse step and then going silent.
static void VoiceVolumeSet(Voice* voice, const Channel* channel, int32_t globalVolume, float channelGain,
                           int32_t style) {
  const int64_t volume = channel->tremorSilenced ? 0 : int64_t{channel->volume} + channel->volumeDelta;
  const double product = static_cast<double>(volume * channel->fadeoutVolume * globalVolume) *
                         VolumeEnvelopeLevel(channel, style) / Fixed16One;
  voice->volume = static_cast<float>(std::max(product * VolumeScale, 0.0));
  VoiceGainsSet(voice, channelGain, style);
}

// Pan 0 ... 255: the panning envelope moves the channel pan at most as far
// as its nearer edge.
static void VoicePanSet(Voice* voice, const Channel* channel, float channelGain, int32_t style) {
  const int64_t pan = channel->pan;
  const int64_t reach = (PanCentre - std::abs(pan - PanCentre)) / EnvelopePanCentre;
  const int64_t shifted = pan + reach * (int64_t{channel->panningEnvelope.output} - EnvelopePanCentre);
  voice->pan = static_cast<int32_t>(std::clamp<int64_t>(shifted, 0, PanMaximum));
  VoiceGainsSet(voice, channelGain, style);
}

// The step per output frame of the channel's pitch, below the top frequency.
// Low pitches have no floor: one far below hearing plays as a near-constant level.
static void VoiceStepSet(Voice* voice, const Channel* channel, const Song* song, int32_t rate) {
  const int64_t frequency = PeriodFrequency(song, channel->period, channel->periodDelta);
  const int64_t maximum = int64_t{MaximumStepFrames} * rate - 1;
  const uint64_t hz = static_cast<uint64_t>(std::clamp<int64_t>(frequency, 0, maximum));
  const uint64_t step = Fixed32Ratio(hz, static_cast<uint32_t>(rate));
  voice->stepInteger = Fixed32Integer(step);
  voice->stepFraction = Fixed32Fraction(step);
}

// ---- Operations --------------------------------------------------------------------
void UpdateVoice(Channel* channel, const Sample* sample, XmRenderer* renderer) {
  if (renderer->voicesUnheard) return;  // a search of the timeline: only the ticks count
  if (int64_t{channel->period} + channel->periodDelta == 0) channel->updateFlags &= static_cast<uint8_t>(~UpdateFrequency);
  const uint8_t flags = channel->updateFlags;
  Voice* voice = channel->voice;
  if (flags & UpdateTrigger) voice = VoiceStart(channel, sample, renderer->voices);
  const float channelGain = renderer->settings.channelGain[voice->index % MaxChannels];
  const int32_t style = renderer->settings.mixing.style;
  if (flags & UpdateVolume) VoiceVolumeSet(voice, channel, renderer->globalVolume, channelGain, style);
  if (flags & UpdatePan) VoicePanSet(voice, channel, channelGain, style);
  if (flags & UpdateFrequency) VoiceStepSet(voice, channel, renderer->song, renderer->settings.options.rate);
}

// The host's channel controls scale the gains (1 leaves them exact), so a
// change of them ramps like any other. The default pan law shares the
// volume out between the sides in proportion; the ft2 style's keeps the
// power: each side takes the square root of its share of 256 (so pan 255
// leaves the left side 1/16), at that tracker's level.
void VoiceGainsSet(Voice* voice, float channelGain, int32_t style) {
  float left, right;
  if (style == XmMixingFt2) {
    const float level = voice->volume * Ft2GainPerVolume;
    left = level * std::sqrt((Ft2PanScale - static_cast<float>(voice->pan)) / Ft2PanScale);
    right = level * std::sqrt(static_cast<float>(voice->pan) / Ft2PanScale);
  } else {
    left = voice->volume * static_cast<float>(PanMaximum - voice->pan) / PanMaximum;
    right = voice->volume * static_cast<float>(voice->pan) / PanMaximum;
  }
  voice->leftGain = left * channelGain;
  voice->rightGain = right * channelGain;
}

void VoiceStop(Voice* voice) {
  voice->sample = nullptr;
  voice->position = 0;
  voice->positionFraction = 0;
  voice->direction = DirectionForward;
}
