/*
 * Writes an MP4 file of H.264 pictures and AAC sound through libavformat, into a part file that
 * takes its place only when the video is finished. Opening sets up the muxer, both encoders and
 * the reused frames, and writes the header. Pictures go straight to their encoder, while sound
 * waits in a FIFO until it fills whole encoder frames; packets from both meet in one interleaving
 * muxer. The muxer's bytes reach the file through the write and seek callbacks. Finishing empties
 * the FIFO and the encoders, writes the trailer and commits, so nothing can be added after it.
 */
#include "video/av_writer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace orvane::video::av {

namespace {

constexpr int key_frame_every = 60;
constexpr std::int64_t picture_bits_per_second = 8'000'000;
constexpr std::int64_t sound_bits_per_second = 192'000;
constexpr int avio_buffer_bytes = 1 << 16;

std::unexpected<std::string> fail(std::string_view role, int code) { return std::unexpected(failed(role, code)); }

}  // namespace

std::string failed(std::string_view role, int code) {
  char message[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, message, sizeof message);
  return std::string(role) + ": " + message;
}

bool encoders_present() {
  // The sound encoder is looked up by the same name that `open` asks for, so another AAC encoder
  // does not count.
  return avcodec_find_encoder(AV_CODEC_ID_H264) != nullptr && avcodec_find_encoder_by_name("aac") != nullptr;
}

namespace {

// A VA-API render device and its NV12 picture pool, or nothing when no
// device opens (no render node, no driver): then the software encoder takes
// the pictures.
const AVCodec* open_hardware(AVBufferRef*& device, AVBufferRef*& frames, int width, int height) {
  // On success the caller owns both references, and a set `frames` is what the rest of the code
  // takes as the sign of hardware encoding.
  const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
  if (codec == nullptr) return nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) return nullptr;
  frames = av_hwframe_ctx_alloc(device);
  if (frames != nullptr) {
    auto& pool = *reinterpret_cast<AVHWFramesContext*>(frames->data);
    pool.format = AV_PIX_FMT_VAAPI;
    pool.sw_format = AV_PIX_FMT_NV12;
    pool.width = width;
    pool.height = height;
    // VA-API surfaces are made up front, so this bounds how many pictures the encoder and
    // `picture` can hold at once.
    pool.initial_pool_size = 20;
    if (av_hwframe_ctx_init(frames) >= 0) return codec;
  }
  // Unreferencing also sets the caller's pointers to null, so a half-opened device is not taken
  // for a working one.
  av_buffer_unref(&frames);
  av_buffer_unref(&device);
  return nullptr;
}

}  // namespace

// Owns everything that libav allocates for one file. The I/O context holds this object's address,
// so it lives on the heap and stays put when its Writer is moved.
struct Writer::State {
  std::optional<orvane_core::PartFile> file;
  std::uint64_t position = 0;  // where the muxer writes next
  std::uint64_t size = 0;      // bytes in the file so far
  std::string write_error;     // the file's own failure, kept for the text

  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* video_stream = nullptr;
  AVStream* audio_stream = nullptr;
  AVFrame* picture_frame = nullptr;
  AVBufferRef* device = nullptr;  // the hardware encoder's, when one opened
  AVBufferRef* device_frames = nullptr;
  AVFrame* device_frame = nullptr;  // a picture uploaded to the device
  AVFrame* sound_frame = nullptr;
  AVPacket* packet = nullptr;
  AVAudioFifo* fifo = nullptr;
  std::int64_t samples_sent = 0;  // the next sound frame's time in 1/48000 s
  int width = 0;
  int height = 0;
  bool header_written = false;

  ~State() {
    // Each of these calls accepts null, so a State that `open` left half built is released the
    // same way as a complete one.
    av_audio_fifo_free(fifo);
    av_packet_free(&packet);
    av_frame_free(&sound_frame);
    av_frame_free(&picture_frame);
    av_frame_free(&device_frame);
    av_buffer_unref(&device_frames);
    av_buffer_unref(&device);
    avcodec_free_context(&audio);
    avcodec_free_context(&video);
    if (io != nullptr) {
      // libavformat may have replaced the buffer it was given, so the one now in use is freed, not
      // the one first allocated; freeing the context does not free it.
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    avformat_free_context(format);
    // An unfinished file goes with its PartFile.
  }

  // Splits the bytes into a part that overwrites and a part that appends. With position 950, size
  // 1000 and 100 bytes, 50 go over the old end section, 50 are added, and position and size both
  // become 1050. When the muxer goes back to patch a length field, the bytes lie wholly inside and
  // the size stays.
  static int write_packet(void* opaque, std::uint8_t* bytes, int count) {
    auto& s = *static_cast<State*>(opaque);
    const std::string_view data(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    const std::uint64_t inside = s.position < s.size ? std::min<std::uint64_t>(s.size - s.position, data.size()) : 0;
    if (s.position > s.size) return AVERROR(EINVAL);  // the muxer never leaves a hole
    if (inside > 0) {
      if (auto done = s.file->write_at(s.position, data.substr(0, inside)); !done) {
        // The muxer passes on only a number, so the file's own message is kept here for `encode`
        // and `finish` to report.
        s.write_error = orvane_core::os_error_text(done.error());
        return AVERROR(done.error().value());
      }
    }
    if (inside < data.size()) {
      if (auto done = s.file->write(data.substr(inside)); !done) {
        s.write_error = orvane_core::os_error_text(done.error());
        return AVERROR(done.error().value());
      }
    }
    s.position += data.size();
    s.size = std::max(s.size, s.position);
    return count;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& s = *static_cast<State*>(opaque);
    // A question for the file's size, which must not move the position.
    if ((whence & AVSEEK_SIZE) != 0) return static_cast<std::int64_t>(s.size);
    std::int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        to += static_cast<std::int64_t>(s.position);
        break;
      case SEEK_END:
        to += static_cast<std::int64_t>(s.size);
        break;
      default:
        return AVERROR(EINVAL);
    }
    // The end itself is allowed, since appending starts there; anything past it is refused, which
    // keeps the position within the size that `write_packet` relies on.
    if (to < 0 || static_cast<std::uint64_t>(to) > s.size) return AVERROR(EINVAL);
    s.position = static_cast<std::uint64_t>(to);
    return to;
  }

  // Sends one frame (or the end, with none) and writes every packet the
  // encoder gives back.
  std::expected<void, std::string> encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    // A null frame tells the encoder that no more will come. Since the loop below empties the
    // encoder after each frame, no waiting packets stand in the way of the next send.
    if (const int sent = avcodec_send_frame(codec, frame); sent < 0) return fail("the encoder failed", sent);
    for (;;) {
      const int got = avcodec_receive_packet(codec, packet);
      // The two normal ends: the encoder wants another frame, or it has given its last packet
      // after the null frame.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got < 0) return fail("the encoder failed", got);
      // The muxer may replace the time base asked for in `open` when it writes the header, so
      // times are converted for each packet. From 1/30 to 1/15360, for example, a time of 2
      // becomes 1024.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The call takes over the packet's data and leaves the packet blank, so it can be used again
      // without being unreferenced.
      if (const int written = av_interleaved_write_frame(format, packet); written < 0)
        return std::unexpected(write_error.empty() ? failed("the encoder failed", written)
                                                   : "the encoder failed: " + write_error);
    }
  }

  // Encodes whole AAC frames from the FIFO; at the end also the last partial.
  std::expected<void, std::string> drain_sound(bool last) {
    // With frames of 1024 samples and 2500 in the FIFO, two frames are encoded and 452 samples
    // wait for the next call. Only the very last frame may be shorter than the encoder's frame
    // size, so `last` belongs to `finish` alone.
    const int frame_size = audio->frame_size;
    while (av_audio_fifo_size(fifo) >= frame_size || (last && av_audio_fifo_size(fifo) > 0)) {
      const int count = std::min(frame_size, av_audio_fifo_size(fifo));
      // The encoder may still refer to the samples of the frame before; then this gives the frame
      // a fresh buffer, so that they are not overwritten.
      if (const int writable = av_frame_make_writable(sound_frame); writable < 0)
        return fail("memory for the encoder", writable);
      sound_frame->nb_samples = count;
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound_frame->data), count) < count)
        return fail("memory for the encoder", AVERROR(ENOMEM));
      // The encoder's priming goes in front of the first sound: packets start
      // at 0 with the pictures, and a file without an edit list plays the
      // priming, as it must.
      sound_frame->pts = samples_sent + audio->initial_padding;
      // Counts real samples without the padding, which is added afresh to each frame: with a
      // padding of 1024, frames are stamped 1024, 2048, 3072.
      samples_sent += count;
      if (auto done = encode(audio, audio_stream, sound_frame); !done) return done;
    }
    return {};
  }
};

Writer::Writer(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete State to
// delete it. A Writer that has been moved from has no state, and its other methods must not be
// called.
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

// Each early return destroys the State, which releases what was made so far along with the part
// file. NV12 halves the colour planes both ways, so width and height are meant to be even.
std::expected<Writer, std::string> Writer::open(const std::filesystem::path& path, int width, int height,
                                                bool hardware) {
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are no one's business
  auto state = std::make_unique<State>();
  State& s = *state;
  s.width = width;
  s.height = height;

  if (const int made = avformat_alloc_output_context2(&s.format, nullptr, "mp4", nullptr); made < 0)
    return fail("the writer's settings", made);
  // The AAC encoder's priming would otherwise become an edit list; the index
  // is moved in front afterwards by our own code, never by the muxer.
  if (const int set = av_opt_set_int(s.format->priv_data, "use_editlist", 0, 0); set < 0)
    return fail("the writer's settings", set);

  auto file = orvane_core::PartFile::open(path);
  if (!file) return std::unexpected("the video file could not be made: " + orvane_core::os_error_text(file.error()));
  s.file.emplace(std::move(*file));
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(avio_buffer_bytes));
  if (buffer == nullptr) return fail("the video file could not be made", AVERROR(ENOMEM));
  // The 1 opens the context for writing, so there is no read callback. The context takes the
  // buffer over only on success; on failure it is still ours to free.
  s.io = avio_alloc_context(buffer, avio_buffer_bytes, 1, &s, nullptr, &State::write_packet, &State::seek);
  if (s.io == nullptr) {
    av_free(buffer);
    return fail("the video file could not be made", AVERROR(ENOMEM));
  }
  s.format->pb = s.io;
  // Tells libavformat that the I/O context is the caller's, so it does not close it; State
  // releases it.
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;

  // Pictures.
  const AVCodec* h264 = hardware ? open_hardware(s.device, s.device_frames, width, height) : nullptr;
  // libx264 is asked for by name because the options set further down are its own; any other H.264
  // encoder is the last resort and opens without them.
  if (h264 == nullptr) h264 = avcodec_find_encoder_by_name("libx264");
  if (h264 == nullptr) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (h264 == nullptr) return fail("the picture's encoder", AVERROR_ENCODER_NOT_FOUND);
  s.video_stream = avformat_new_stream(s.format, nullptr);
  s.video = avcodec_alloc_context3(h264);
  if (s.video_stream == nullptr || s.video == nullptr) return fail("the picture's encoder", AVERROR(ENOMEM));
  AVCodecContext& v = *s.video;
  v.width = width;
  v.height = height;
  v.pix_fmt = AV_PIX_FMT_NV12;
  if (s.device_frames != nullptr) {
    v.pix_fmt = AV_PIX_FMT_VAAPI;
    // The encoder gets a reference of its own, which it drops with its context, and it needs the
    // pool before it is opened.
    v.hw_frames_ctx = av_buffer_ref(s.device_frames);
    if (v.hw_frames_ctx == nullptr) return fail("the picture's encoder", AVERROR(ENOMEM));
  }
  // One tick is one picture, so the index given to `picture` serves directly as its time.
  v.time_base = AVRational{1, frames_per_second};
  v.framerate = AVRational{frames_per_second, 1};
  v.sample_aspect_ratio = AVRational{1, 1};
  v.gop_size = key_frame_every;
  // With the shortest and the longest distance equal, key frames fall at a fixed spacing.
  v.keyint_min = key_frame_every;
  // Without B-frames, pictures are decoded in the order they are shown, so the track needs no
  // start offset that an edit list would have to undo.
  v.max_b_frames = 0;
  v.bit_rate = picture_bits_per_second;
  v.profile = FF_PROFILE_H264_HIGH;
  // These four only label the stream; nothing here converts colours, so the pictures handed in
  // must already be BT.709 in the limited range (luma 16 to 235).
  v.color_primaries = AVCOL_PRI_BT709;
  v.color_trc = AVCOL_TRC_BT709;
  v.colorspace = AVCOL_SPC_BT709;
  v.color_range = AVCOL_RANGE_MPEG;
  // MP4 keeps the encoder's headers once, in the track's description, instead of in front of key
  // frames. The flag has to be set before the encoder opens.
  if ((s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) v.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* video_options = nullptr;
  if (std::string_view(h264->name) == "libx264") {
    av_dict_set(&video_options, "preset", "veryfast", 0);
    av_dict_set(&video_options, "profile", "high", 0);
    // Key frames exactly every 60 frames: no scene cuts.
    av_dict_set(&video_options, "x264-params", "scenecut=0", 0);
  }
  const int video_opened = avcodec_open2(s.video, h264, &video_options);
  // Opening leaves the options it did not use in the dictionary, so it is freed before the result
  // is looked at, on either path.
  av_dict_free(&video_options);
  if (video_opened < 0) return fail("the picture's encoder takes no such pictures", video_opened);
  // Copied only after opening, as the encoder makes its headers then.
  if (const int copied = avcodec_parameters_from_context(s.video_stream->codecpar, s.video); copied < 0)
    return fail("the picture's format", copied);
  s.video_stream->time_base = v.time_base;
  s.video_stream->avg_frame_rate = v.framerate;

  // Sound.
  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (aac == nullptr) return fail("the sound's encoder", AVERROR_ENCODER_NOT_FOUND);
  s.audio_stream = avformat_new_stream(s.format, nullptr);
  s.audio = avcodec_alloc_context3(aac);
  if (s.audio_stream == nullptr || s.audio == nullptr) return fail("the sound's encoder", AVERROR(ENOMEM));
  AVCodecContext& a = *s.audio;
  a.sample_fmt = AV_SAMPLE_FMT_FLTP;
  a.sample_rate = sound_rate;
  av_channel_layout_default(&a.ch_layout, 2);
  a.bit_rate = sound_bits_per_second;
  a.time_base = AVRational{1, sound_rate};
  if ((s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) a.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (const int opened = avcodec_open2(s.audio, aac, nullptr); opened < 0)
    return fail("the sound's encoder takes no such sound", opened);
  if (const int copied = avcodec_parameters_from_context(s.audio_stream->codecpar, s.audio); copied < 0)
    return fail("the sound's format", copied);
  s.audio_stream->time_base = a.time_base;

  // The reused frames, packet and the sound's FIFO.
  s.picture_frame = av_frame_alloc();
  s.sound_frame = av_frame_alloc();
  if (s.device_frames != nullptr && (s.device_frame = av_frame_alloc()) == nullptr)
    return fail("memory for the encoder", AVERROR(ENOMEM));
  s.packet = av_packet_alloc();
  // Room for four frames to begin with; the FIFO grows when a write needs more.
  s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, a.frame_size * 4);
  if (s.picture_frame == nullptr || s.sound_frame == nullptr || s.packet == nullptr || s.fifo == nullptr)
    return fail("memory for the encoder", AVERROR(ENOMEM));
  s.picture_frame->format = AV_PIX_FMT_NV12;
  s.picture_frame->width = width;
  s.picture_frame->height = height;
  // Format and size must be set before this call. The rows it lays out may be longer than the
  // width, for alignment.
  if (const int got = av_frame_get_buffer(s.picture_frame, 0); got < 0) return fail("memory for the encoder", got);
  s.sound_frame->format = AV_SAMPLE_FMT_FLTP;
  s.sound_frame->sample_rate = sound_rate;
  // The encoder's frame size is known only once it has been opened.
  s.sound_frame->nb_samples = a.frame_size;
  if (const int layout = av_channel_layout_copy(&s.sound_frame->ch_layout, &a.ch_layout); layout < 0)
    return fail("memory for the encoder", layout);
  if (const int got = av_frame_get_buffer(s.sound_frame, 0); got < 0) return fail("memory for the encoder", got);

  // Needs both streams with their parameters filled in, and has to come before the first packet.
  if (const int header = avformat_write_header(s.format, nullptr); header < 0)
    return fail("the encoders did not start", header);
  s.header_written = true;
  return Writer(std::move(state));
}

// Takes one tightly packed NV12 picture: at 1920 x 1080 that is 2073600 bytes of luma and 1036800
// of chroma, 3110400 in all, and any other size is refused. The index must rise from call to call,
// since it becomes the picture's time.
std::expected<void, std::string> Writer::picture(std::span<const std::uint8_t> nv12, std::int64_t index) {
  State& s = *state_;
  const auto w = static_cast<std::size_t>(s.width);
  const auto h = static_cast<std::size_t>(s.height);
  if (nv12.size() != w * h * 3 / 2) return fail("the picture's format", AVERROR(EINVAL));
  // An encoder may still hold the last picture's buffer; the new one must not be written over it.
  if (const int writable = av_frame_make_writable(s.picture_frame); writable < 0)
    return fail("memory for the encoder", writable);
  AVFrame& f = *s.picture_frame;
  // Copied row by row because the frame's rows can carry padding that the packed input does not
  // have.
  for (std::size_t row = 0; row < h; ++row)
    std::memcpy(f.data[0] + row * static_cast<std::size_t>(f.linesize[0]), nv12.data() + row * w, w);
  // The chroma plane holds U and V in turn at half resolution, so its rows are as long as the luma
  // rows but half as many.
  const std::uint8_t* chroma = nv12.data() + w * h;
  for (std::size_t row = 0; row < h / 2; ++row)
    std::memcpy(f.data[1] + row * static_cast<std::size_t>(f.linesize[1]), chroma + row * w, w);
  f.pts = index;
  if (s.device_frames == nullptr) return s.encode(s.video, s.video_stream, &f);
  // Uploaded to the device's own picture, which the encoder holds on to.
  av_frame_unref(s.device_frame);
  if (const int got = av_hwframe_get_buffer(s.device_frames, s.device_frame, 0); got < 0)
    return fail("memory for the encoder", got);
  if (const int sent = av_hwframe_transfer_data(s.device_frame, &f, 0); sent < 0)
    return fail("the encoder failed", sent);
  // The upload copies pixels only, so the time is set again on the device's picture.
  s.device_frame->pts = index;
  return s.encode(s.video, s.video_stream, s.device_frame);
}

// Takes interleaved stereo at the writer's sound rate, in pieces of any length; what does not fill
// an encoder frame stays in the FIFO. A last value without its partner is left out.
std::expected<void, std::string> Writer::sound(std::span<const std::int16_t> values) {
  State& s = *state_;
  const std::size_t frames = values.size() / 2;
  if (frames == 0) return {};
  // The encoder takes planar floats: left and right apart, ÷ 32768.
  std::vector<float> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // -32768 becomes -1 and 32767 just under 1.
    left[i] = static_cast<float>(values[2 * i]) / 32768.0F;
    right[i] = static_cast<float>(values[2 * i + 1]) / 32768.0F;
  }
  void* planes[2] = {left.data(), right.data()};
  if (av_audio_fifo_write(s.fifo, planes, static_cast<int>(frames)) < static_cast<int>(frames))
    return fail("memory for the encoder", AVERROR(ENOMEM));
  return s.drain_sound(false);
}

// Tells which encoder `open` settled on, which may be the software one even when hardware was
// asked for.
bool Writer::hardware() const noexcept { return state_->device_frames != nullptr; }

// The order matters: the rest of the sound goes in before its encoder is told of the end, and both
// encoders must give up their last packets before the trailer writes the index of them all. Meant
// to be called once, as the encoders take no frames after their end.
std::expected<void, std::string> Writer::finish() {
  State& s = *state_;
  if (auto done = s.drain_sound(true); !done) return done;
  if (auto done = s.encode(s.audio, s.audio_stream, nullptr); !done) return done;
  if (auto done = s.encode(s.video, s.video_stream, nullptr); !done) return done;
  if (const int trailer = av_write_trailer(s.format); trailer < 0)
    return std::unexpected(s.write_error.empty() ? failed("the video could not be finished", trailer)
                                                 : "the video could not be finished: " + s.write_error);
  // The flush returns nothing, so a write that fails here shows only in the context's error field.
  // It has to be checked before the commit, or a file cut short would pass as finished.
  avio_flush(s.io);
  if (s.io->error < 0) return fail("the video could not be finished", s.io->error);
  if (auto committed = s.file->commit(); !committed)
    return std::unexpected("the video could not be finished: " + orvane_core::os_error_text(committed.error()));
  return {};
}

}  // namespace orvane::video::av
