/* heaac-encode: makes HE-AAC and HE-AAC v2 test fixtures with fdk-aac's
 * encoder, which Debian's ffmpeg lacks.
 *
 *   heaac-encode [--v2] [--lc] [--bitrate BPS] [--raw RATE CHANNELS] IN OUT.aac
 *
 * IN is a 16-bit PCM WAV file, or with --raw headerless 16-bit little-endian
 * interleaved PCM. OUT is ADTS: HE-AAC (SBR) by default, HE-AAC v2 (SBR + PS,
 * stereo input) with --v2, plain AAC-LC with --lc. Channels 1 to 6 and 8, in
 * WAV order. Exit status 0 on success, 1 with a message otherwise. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fdk-aac/aacenc_lib.h>

static int fail(const char *what) {
  fprintf(stderr, "heaac-encode: %s\n", what);
  return 1;
}

/* Bytes are combined by hand, so the host's byte order does not matter. The upper two are widened
   first, because a byte of 0x80 or more shifted by 24 would overflow a signed int. */
static uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

/* Reads the WAV header up to the start of the data chunk. */
static int read_wav_header(FILE *in, int *rate, int *channels) {
  unsigned char head[12], chunk[8], fmt[16];
  /* A data chunk that comes before the format is refused, since rate and channels would still be
     unset. */
  int have_fmt = 0;
  if (fread(head, 1, 12, in) != 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return -1;
  while (fread(chunk, 1, 8, in) == 8) {
    uint32_t size = le32(chunk + 4);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || fread(fmt, 1, 16, in) != 16) return -1;
      /* 16-bit PCM only, plain or in the extensible form */
      if ((le16(fmt) != 1 && le16(fmt) != 0xFFFE) || le16(fmt + 14) != 16) return -1;
      *channels = le16(fmt + 2);
      *rate = (int)le32(fmt + 4);
      have_fmt = 1;
      /* Skips the rest of the format chunk and the pad byte after an odd size: 40 bytes leave 40 -
         16 + 0 = 24 to skip, 17 leave 1 + 1 = 2. */
      if (fseek(in, (long)(size - 16 + (size & 1)), SEEK_CUR) != 0) return -1;
    } else if (memcmp(chunk, "data", 4) == 0) {
      /* The stream now stands at the first sample, where main starts reading. */
      return have_fmt ? 0 : -1;
    } else if (fseek(in, (long)(size + (size & 1)), SEEK_CUR) != 0) {
      return -1;
    }
  }
  return -1;
}

/* Seven channels, like any other unlisted count, give MODE_INVALID, which main refuses before it
   opens the encoder. */
static CHANNEL_MODE mode_of(int channels) {
  switch (channels) {
    case 1: return MODE_1;
    case 2: return MODE_2;
    case 3: return MODE_1_2;
    case 4: return MODE_1_2_1;
    case 5: return MODE_1_2_2;
    case 6: return MODE_1_2_2_1;
    case 8: return MODE_7_1_BACK;
    default: return MODE_INVALID;
  }
}

int main(int argc, char **argv) {
  int aot = AOT_SBR, bitrate = 0, rate = 0, channels = 0, raw = 0, i = 1;
  /* Options end at the first argument without a leading "--", so i then points at IN. Of --v2 and
     --lc, the last one given wins. */
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    if (strcmp(argv[i], "--v2") == 0) {
      aot = AOT_PS;
    } else if (strcmp(argv[i], "--lc") == 0) {
      aot = AOT_AAC_LC;
    } else if (strcmp(argv[i], "--bitrate") == 0 && i + 1 < argc) {
      bitrate = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--raw") == 0 && i + 2 < argc) {
      raw = 1;
      /* atoi turns text that is not a number into 0, which the rate and channel check below
         refuses. */
      rate = atoi(argv[++i]);
      channels = atoi(argv[++i]);
    } else {
      return fail("usage: heaac-encode [--v2] [--lc] [--bitrate BPS] [--raw RATE CHANNELS] IN OUT.aac");
    }
  }
  if (argc - i != 2) return fail("usage: heaac-encode [--v2] [--lc] [--bitrate BPS] [--raw RATE CHANNELS] IN OUT.aac");
  FILE *in = fopen(argv[i], "rb");
  if (in == NULL) return fail("cannot open the input");
  if (!raw && read_wav_header(in, &rate, &channels) != 0) return fail("input is not a 16-bit PCM WAV file");
  if (rate <= 0 || mode_of(channels) == MODE_INVALID) return fail("unsupported rate or channel count");

  HANDLE_AACENCODER enc = NULL;
  if (aacEncOpen(&enc, 0, (UINT)channels) != AACENC_OK) return fail("cannot open the encoder");
  /* The chain stops at the first refused setting. Channel order 1 selects WAV order, and a bitrate
     of 0 is not passed on, which leaves the choice to the encoder. */
  if (aacEncoder_SetParam(enc, AACENC_AOT, (UINT)aot) != AACENC_OK ||
      aacEncoder_SetParam(enc, AACENC_SAMPLERATE, (UINT)rate) != AACENC_OK ||
      aacEncoder_SetParam(enc, AACENC_CHANNELMODE, mode_of(channels)) != AACENC_OK ||
      aacEncoder_SetParam(enc, AACENC_CHANNELORDER, 1) != AACENC_OK ||
      aacEncoder_SetParam(enc, AACENC_TRANSMUX, TT_MP4_ADTS) != AACENC_OK ||
      (bitrate > 0 && aacEncoder_SetParam(enc, AACENC_BITRATE, (UINT)bitrate) != AACENC_OK)) {
    return fail("the encoder refuses these settings");
  }
  /* A call without buffers applies the settings and initialises the encoder. It has to come before
     aacEncInfo, whose frame length depends on them. */
  if (aacEncEncode(enc, NULL, NULL, NULL, NULL) != AACENC_OK) return fail("the encoder refuses this configuration");
  AACENC_InfoStruct info;
  if (aacEncInfo(enc, &info) != AACENC_OK) return fail("no encoder information");

  /* Opened only once the encoder has accepted the settings, so a refused configuration does not
     truncate an existing output file. */
  FILE *out = fopen(argv[i + 1], "wb");
  if (out == NULL) return fail("cannot open the output");
  /* frameLength counts samples per channel: 2048 with two channels gives 4096 samples, or 8192
     input bytes per read. */
  const size_t frame_samples = (size_t)info.frameLength * (size_t)channels;
  INT_PCM *pcm = malloc(frame_samples * sizeof(INT_PCM));
  UCHAR *bits = malloc(20480);
  unsigned char *bytes = malloc(frame_samples * 2);
  if (pcm == NULL || bits == NULL || bytes == NULL) return fail("out of memory");
  int at_end = 0;
  for (;;) {
    size_t got = 0;
    if (!at_end) {
      got = fread(bytes, 2, frame_samples, in);
      for (size_t k = 0; k < got; ++k) pcm[k] = (INT_PCM)le16(bytes + 2 * k);
      /* A short last read is still encoded as audio; only an empty read starts the flush. */
      if (got == 0) at_end = 1;
    }
    void *in_ptr = pcm, *out_ptr = bits;
    INT in_id = IN_AUDIO_DATA, in_size = (INT)(got * sizeof(INT_PCM)), in_el = sizeof(INT_PCM);
    /* out_size must match the allocation of bits, as it tells the encoder how much it may write. */
    INT out_id = OUT_BITSTREAM_DATA, out_size = 20480, out_el = 1;
    AACENC_BufDesc in_buf = {1, &in_ptr, &in_id, &in_size, &in_el};
    AACENC_BufDesc out_buf = {1, &out_ptr, &out_id, &out_size, &out_el};
    /* A sample count of -1 asks the encoder to flush the audio it still holds. The loop repeats
       this until AACENC_ENCODE_EOF, the normal way out. */
    AACENC_InArgs in_args = {at_end ? -1 : (INT)got, 0};
    AACENC_OutArgs out_args;
    memset(&out_args, 0, sizeof out_args);
    AACENC_ERROR err = aacEncEncode(enc, &in_buf, &out_buf, &in_args, &out_args);
    if (err == AACENC_ENCODE_EOF) break;
    if (err != AACENC_OK) return fail("encoding failed");
    /* A call may succeed without output while the encoder is still buffering input. */
    if (out_args.numOutBytes > 0 && fwrite(bits, 1, (size_t)out_args.numOutBytes, out) != (size_t)out_args.numOutBytes) {
      return fail("cannot write the output");
    }
  }
  free(pcm);
  free(bits);
  free(bytes);
  aacEncClose(&enc);
  fclose(in);
  /* Closing writes out buffered data, so a full disk may show up only here. */
  if (fclose(out) != 0) return fail("cannot write the output");
  return 0;
}
