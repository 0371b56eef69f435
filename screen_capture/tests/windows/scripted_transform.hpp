/*
 * Tests build a script of answers and a shared record, hand both to a COM object, and get back an
 * interface pointer to drive like a real codec. The script is the transform's working state:
 * inputs append events and outputs to its queues, while GetEvent and ProcessOutput pop them from
 * the front. A stream change rewrites the script's buffer settings and switches the offered output
 * types. Calls are noted in the record, which the test can read afterwards. A second COM object
 * stands for a pitched picture buffer, and the helpers at the end hold the runtime and flatten a
 * sample to bytes.
 */
#pragma once

// A Media Foundation transform of our own for the driver's and the hardware
// codecs' tests: a COM object answering the transform, event-generator and
// codec-interface calls the driver makes, from a script given in order
// (events, outputs, stream changes, failures), and writing down what it was
// asked in a record that outlives it. Attribute stores, media types, events
// and samples are the runtime's own (mfplat), as a real transform's are.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <expected>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "windows/mf_transform.hpp"

namespace veska::screen_capture::testing {

using mf::ComPtr;

// One answer of ProcessOutput. The factories below fill the members by position, so a member added
// or moved here means changing each braced list that names them.
struct ScriptedOutput {
  enum class Kind { Sample, NeedMoreInput, StreamChange, Failure, NullSample };
  Kind kind = Kind::NeedMoreInput;
  std::vector<std::uint8_t> bytes{};
  // Returned only for Kind::Failure; the other kinds have fixed results.
  HRESULT code = E_FAIL;
  /// Buffers of the sample (the transform's own samples only); empty: one.
  std::vector<std::vector<std::uint8_t>> buffers{};
  /// A buffer of the test's own making as the sample's only buffer (the
  /// transform's own samples only).
  ComPtr<IMFMediaBuffer> buffer{};

  static ScriptedOutput sample(std::vector<std::uint8_t> bytes) { return {Kind::Sample, std::move(bytes), S_OK, {}, {}}; }
  // Relies on the member defaults, where Kind::NeedMoreInput is the initial kind.
  static ScriptedOutput need_more() { return {}; }
  static ScriptedOutput stream_change() { return {Kind::StreamChange, {}, S_OK, {}, {}}; }
  static ScriptedOutput failure(HRESULT code) { return {Kind::Failure, {}, code, {}, {}}; }
  static ScriptedOutput of_buffer(ComPtr<IMFMediaBuffer> buffer) { return {Kind::Sample, {}, S_OK, {}, std::move(buffer)}; }
};

// One answer of GetEvent. An entry is used up whether it yields an event, a null event or a
// failure.
struct ScriptedEvent {
  MediaEventType type = METransformNeedInput;
  // Travels inside the event, so GetEvent itself still succeeds; this is how a test reports an
  // error through an event that was delivered.
  HRESULT status = S_OK;
  /// GetEvent's own answer instead of an event.
  HRESULT get_event = S_OK;
  // GetEvent answers S_OK but hands out a null pointer. A failing `get_event` is checked first and
  // wins over this.
  bool null_event = false;
};
inline ScriptedEvent need_input() { return {METransformNeedInput}; }
inline ScriptedEvent have_output() { return {METransformHaveOutput}; }

// Everything the transform will answer. It is moved into the transform, which then consumes and
// changes its own copy, so a test learns about progress from the record and not from here.
struct TransformScript {
  // Decides three things together: the MF_TRANSFORM_ASYNC attribute, whether the event generator
  // interface can be queried, and whether echoed inputs add events.
  bool async = false;
  HRESULT get_attributes = S_OK;
  // Set to false for a transform that declares itself asynchronous yet refuses the event generator
  // interface.
  bool answers_event_generator = true;
  HRESULT stream_ids = S_OK;
  // Calls that check the stream id refuse any other value, so a nonzero id here shows whether the
  // caller uses the ids it got from GetStreamIDs.
  DWORD input_id = 0;
  DWORD output_id = 0;
  DWORD buffer_size = 0;
  // When true, ProcessOutput hands out samples of its own; when false, it writes into the first
  // buffer of the caller's sample.
  bool provides_samples = false;
  HRESULT stream_info = S_OK;
  /// The output stream after a stream change.
  std::optional<std::pair<DWORD, bool>> changed_stream{};
  HRESULT begin_streaming = S_OK;
  HRESULT start_of_stream = S_OK;
  // By default the transform refuses a Direct3D manager, as one without hardware support may; set
  // S_OK to accept it.
  HRESULT set_d3d_manager = E_NOTIMPL;
  /// ProcessOutput's answers in order; NeedMoreInput once used up.
  std::deque<ScriptedOutput> outputs{};
  /// Every input becomes the next output (the bytes copied, or the sample
  /// itself when the transform provides samples).
  bool echo = false;
  /// Events pending from the start, and those each input adds in turn;
  /// once `on_input` is used up an echoing transform adds have-output and
  /// need-input.
  std::deque<ScriptedEvent> events{};
  // One inner vector is used per recorded input. An empty inner vector means that input adds no
  // events, which is different from the queue having run out.
  std::deque<std::vector<ScriptedEvent>> on_input{};
  /// The n-th ProcessInput (1-based) fails with `input_failure`.
  unsigned failing_input = 0;
  HRESULT input_failure = E_FAIL;
  /// Inputs' bytes and times written down (a benchmark leaves them out).
  bool records_inputs = true;
  // Codec-level answers.
  bool codec_api = false;
  /// `MF_MT_MPEG2_PROFILE` values SetOutputType accepts (encoders) — empty:
  /// any type.
  std::vector<UINT32> accepted_profiles{};
  /// SetInputType refuses a type carrying `MF_MT_DEFAULT_STRIDE`.
  bool refuses_stride = false;
  /// SetInputType refuses every type.
  bool refuses_input = false;
  /// Subtypes GetInputAvailableType offers.
  std::vector<GUID> input_offers{};
  /// Types GetOutputAvailableType offers; after a stream change
  /// `changed_output_offers` when given.
  std::vector<ComPtr<IMFMediaType>> output_offers{};
  std::vector<ComPtr<IMFMediaType>> changed_output_offers{};
  /// Sequence header blob of the current output type; `header_after` calls
  /// of GetOutputCurrentType answer without it first.
  std::vector<std::uint8_t> sequence_header{};
  unsigned header_after = 0;
};

// One setting passed to SetValue. `value` is already reduced to a plain integer, with booleans as
// 0 or 1, while `type` keeps the variant's own tag.
struct CodecValue {
  GUID property;
  VARTYPE type;
  std::uint32_t value;
};

/// What the transform was asked; shared with the test, so it can be read
/// after the transform is gone.
struct TransformRecord {
  // Only this count and the flag below are atomic. The vectors and counters have no lock, so read
  // them on the thread that drives the transform or once that thread has finished.
  std::atomic<long> references{0};
  std::atomic<bool> destroyed{false};
  std::vector<MFT_MESSAGE_TYPE> messages;
  // Holds an empty entry for an input that failed by script, while the times and durations get
  // none; after such a failure the indexes of the three vectors no longer line up.
  std::vector<std::vector<std::uint8_t>> inputs;
  std::vector<LONGLONG> input_times;
  std::vector<LONGLONG> input_durations;
  // Filled only when the transform writes into the caller's sample, and before the size check, so
  // a buffer that proved too small is listed too.
  std::vector<DWORD> offered_buffer_sizes;
  unsigned process_output_calls = 0;
  unsigned stream_changes = 0;
  // Profiles of each type offered to SetOutputType that carries one, refused types included, in
  // the order tried.
  std::vector<UINT32> profiles_tried;
  std::vector<bool> input_types_with_stride;
  std::vector<CodecValue> codec_values;
  // The last accepted type. It is also working state: GetOutputCurrentType copies from it and
  // reports an unset type while it is null.
  ComPtr<IMFMediaType> output_type;
  ComPtr<IMFMediaType> input_type;
  unsigned current_type_reads = 0;
};

/// Live scripted transforms of the process, for leak checks.
inline std::atomic<long> g_live_transforms{0};

// A COM object with three interfaces and one reference count. It is created through make() and
// deletes itself on the last Release.
class ScriptedTransform final : public IMFTransform, public IMFMediaEventGenerator, public ICodecAPI {
 public:
  // `record` must not be null, because the constructor writes to it. Attach takes over the
  // reference the object is born with; assigning the raw pointer instead would add a second one
  // and leak the transform.
  static ComPtr<IMFTransform> make(TransformScript script, std::shared_ptr<TransformRecord> record) {
    ComPtr<IMFTransform> made;
    made.Attach(static_cast<IMFTransform*>(new ScriptedTransform(std::move(script), std::move(record))));
    return made;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Each of the three bases brings its own IUnknown, so the identity pointer is fixed to the
    // IMFTransform one; COM requires the same IUnknown pointer from every query.
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFTransform)) {
      *out = static_cast<IMFTransform*>(this);
    } else if (riid == __uuidof(IMFMediaEventGenerator) && m_script.async && m_script.answers_event_generator) {
      *out = static_cast<IMFMediaEventGenerator*>(this);
    } else if (riid == __uuidof(ICodecAPI) && m_script.codec_api) {
      *out = static_cast<ICodecAPI*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    m_record->references.fetch_add(1);
    return static_cast<ULONG>(++m_references);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The record is updated before the count can reach zero, since `m_record` is a member and is
    // gone after the delete. `left` is a local for the same reason.
    m_record->references.fetch_sub(1);
    const long left = --m_references;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IMFTransform
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD input_size, DWORD* inputs, DWORD output_size, DWORD* outputs) override {
    if (FAILED(m_script.stream_ids)) return m_script.stream_ids;
    if (input_size < 1 || output_size < 1) return E_INVALIDARG;
    inputs[0] = m_script.input_id;
    outputs[0] = m_script.output_id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
  // Reads the current script values, so the answer differs before and after a stream change that
  // carries new settings.
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
    if (FAILED(m_script.stream_info)) return m_script.stream_info;
    if (id != m_script.output_id) return MF_E_INVALIDSTREAMNUMBER;
    *info = {};
    info->cbSize = m_script.buffer_size;
    info->dwFlags = m_script.provides_samples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) override {
    if (FAILED(m_script.get_attributes)) return m_script.get_attributes;
    *attributes = m_attributes.Get();
    // The caller gets its own reference. If the store could not be created, the answer is still
    // S_OK with a null pointer.
    if (*attributes != nullptr) (*attributes)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  // Builds a fresh type per call with just the major type and subtype, so a caller may add
  // attributes without touching the script.
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    if (id != m_script.input_id) return MF_E_INVALIDSTREAMNUMBER;
    if (index >= m_script.input_offers.size()) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> offered;
    MFCreateMediaType(&offered);
    offered->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    offered->SetGUID(MF_MT_SUBTYPE, m_script.input_offers[index]);
    *type = offered.Detach();
    return S_OK;
  }
  // Hands out the scripted objects themselves, not copies. SetOutputType depends on this, as it
  // recognizes an offered NV12 type by its pointer.
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
    if (id != m_script.output_id) return MF_E_INVALIDSTREAMNUMBER;
    const auto& offers =
        m_changed && !m_script.changed_output_offers.empty() ? m_script.changed_output_offers : m_script.output_offers;
    if (index >= offers.size()) return MF_E_NO_MORE_TYPES;
    *type = offers[index].Get();
    (*type)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    if (id != m_script.input_id || flags != 0) return MF_E_INVALIDSTREAMNUMBER;
    UINT32 stride = 0;
    const bool with_stride = SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride));
    // Noted before the refusal, so a test can see a try with a stride followed by one without:
    // true, then false.
    m_record->input_types_with_stride.push_back(with_stride);
    if (m_script.refuses_input || (with_stride && m_script.refuses_stride)) return MF_E_INVALIDMEDIATYPE;
    m_record->input_type = type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override {
    if (id != m_script.output_id || flags != 0) return MF_E_INVALIDSTREAMNUMBER;
    // Stays 0 when the type has no profile. With a non-empty `accepted_profiles`, such a type is
    // refused unless 0 is listed.
    UINT32 profile = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_MPEG2_PROFILE, &profile))) m_record->profiles_tried.push_back(profile);
    if (!m_script.accepted_profiles.empty() &&
        std::find(m_script.accepted_profiles.begin(), m_script.accepted_profiles.end(), profile) ==
            m_script.accepted_profiles.end()) {
      return MF_E_INVALIDMEDIATYPE;
    }
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (subtype == MFVideoFormat_NV12 && refused_output_type(type)) return MF_E_INVALIDMEDIATYPE;
    m_record->output_type = type;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD id, IMFMediaType** type) override {
    if (id != m_script.output_id) return MF_E_INVALIDSTREAMNUMBER;
    if (!m_record->output_type) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Counted before the comparison below. With `header_after` at 2, reads 1 and 2 come without
    // the header and read 3 is the first to carry it.
    ++m_record->current_type_reads;
    // A copy, so adding the header blob leaves the recorded type as the caller set it.
    ComPtr<IMFMediaType> copy;
    MFCreateMediaType(&copy);
    m_record->output_type->CopyAllItems(copy.Get());
    if (!m_script.sequence_header.empty() && m_record->current_type_reads > m_script.header_after) {
      copy->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, m_script.sequence_header.data(),
                    static_cast<UINT32>(m_script.sequence_header.size()));
    }
    *type = copy.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
    // Recorded first, so messages that the script makes fail appear in the list as well.
    m_record->messages.push_back(message);
    if (message == MFT_MESSAGE_SET_D3D_MANAGER) return m_script.set_d3d_manager;
    if (message == MFT_MESSAGE_NOTIFY_BEGIN_STREAMING) return m_script.begin_streaming;
    if (message == MFT_MESSAGE_NOTIFY_START_OF_STREAM) return m_script.start_of_stream;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD id, IMFSample* sample, DWORD flags) override {
    if (id != m_script.input_id || flags != 0 || sample == nullptr) return E_INVALIDARG;
    // The position comes from the number of recorded inputs. With `failing_input` at 3, two
    // entries give 2 + 1 == 3 and this call fails; the empty entry added below brings the size to
    // 3, so the next call computes 4 and goes through.
    if (m_script.failing_input != 0 && m_record->inputs.size() + 1 == m_script.failing_input) {
      m_record->inputs.emplace_back();
      return m_script.input_failure;
    }
    // The short path for benchmarks: no lock, no copy, no record. It echoes only by passing the
    // sample itself on, and does not consult `on_input`.
    if (!m_script.records_inputs) {
      if (m_script.echo && m_script.provides_samples) m_echoed.emplace_back(sample);
      if (m_script.echo && m_script.async) {
        m_script.events.push_back(have_output());
        m_script.events.push_back(need_input());
      }
      return S_OK;
    }
    std::vector<std::uint8_t> bytes;
    ComPtr<IMFMediaBuffer> buffer;
    // Only the first buffer is read. If it is missing or cannot be locked, the input is still
    // recorded, with no bytes.
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer))) {
      BYTE* data = nullptr;
      DWORD length = 0;
      if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
        bytes.assign(data, data + length);
        buffer->Unlock();
      }
    }
    // Both start at -1 because 0 is a valid time for a first sample; the results of the two calls
    // are not checked.
    LONGLONG time = -1;
    LONGLONG duration = -1;
    sample->GetSampleTime(&time);
    sample->GetSampleDuration(&duration);
    // Copied here on purpose: the echo below moves `bytes` away, so recording must come first.
    m_record->inputs.push_back(bytes);
    m_record->input_times.push_back(time);
    m_record->input_durations.push_back(duration);
    if (m_script.echo) {
      if (m_script.provides_samples) {
        // Keeps a reference to the caller's own sample, which ProcessOutput later returns
        // unchanged, with its time and duration.
        m_echoed.emplace_back(sample);
      } else {
        m_script.outputs.push_back(ScriptedOutput::sample(std::move(bytes)));
      }
    }
    // Scripted events replace the echo's pair for this input instead of adding to it.
    if (!m_script.on_input.empty()) {
      for (const auto& event : m_script.on_input.front()) m_script.events.push_back(event);
      m_script.on_input.pop_front();
    } else if (m_script.echo && m_script.async) {
      m_script.events.push_back(have_output());
      m_script.events.push_back(need_input());
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                          DWORD* status) override {
    // Counts calls with bad arguments too, as it precedes the checks.
    ++m_record->process_output_calls;
    if (flags != 0 || count != 1 || buffers == nullptr || status == nullptr) return E_INVALIDARG;
    if (buffers[0].dwStreamID != m_script.output_id) return MF_E_INVALIDSTREAMNUMBER;
    // Echoed samples go out before scripted outputs. Detach passes the queue's reference to the
    // caller, who must release it.
    if (m_script.provides_samples && !m_echoed.empty()) {
      buffers[0].pSample = m_echoed.front().Detach();
      m_echoed.pop_front();
      return S_OK;
    }
    if (m_script.outputs.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    ScriptedOutput next = std::move(m_script.outputs.front());
    // The entry is gone whatever follows. After a too small buffer, a second call gets the next
    // entry, not the same bytes again.
    m_script.outputs.pop_front();
    switch (next.kind) {
      case ScriptedOutput::Kind::NeedMoreInput:
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
      case ScriptedOutput::Kind::Failure:
        return next.code;
      case ScriptedOutput::Kind::NullSample:
        // Reports success without touching `pSample`, so a caller that passed null finds it still
        // null.
        return S_OK;
      case ScriptedOutput::Kind::StreamChange:
        ++m_record->stream_changes;
        m_changed = true;
        // With `changed_stream` at {4096, true}, GetOutputStreamInfo now reports a size of 4096
        // and the provides-samples flag, and later outputs arrive in the transform's own samples.
        // Without it, only the offered types can change.
        if (m_script.changed_stream) {
          m_script.buffer_size = m_script.changed_stream->first;
          m_script.provides_samples = m_script.changed_stream->second;
        }
        return MF_E_TRANSFORM_STREAM_CHANGE;
      case ScriptedOutput::Kind::Sample:
        break;
    }
    if (m_script.provides_samples) {
      ComPtr<IMFSample> own;
      MFCreateSample(&own);
      // The first that is given wins: the test's own buffer, then the list of parts, then `bytes`
      // as a single part.
      if (next.buffer) {
        own->AddBuffer(next.buffer.Get());
      } else {
        if (next.buffers.empty()) next.buffers.push_back(std::move(next.bytes));
        for (const auto& part : next.buffers) own->AddBuffer(filled_buffer(part).Get());
      }
      buffers[0].pSample = own.Detach();
      return S_OK;
    }
    IMFSample* given = buffers[0].pSample;
    if (given == nullptr) return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(given->GetBufferByIndex(0, &buffer))) return E_UNEXPECTED;
    DWORD max_length = 0;
    BYTE* data = nullptr;
    if (FAILED(buffer->Lock(&data, &max_length, nullptr))) return E_UNEXPECTED;
    m_record->offered_buffer_sizes.push_back(max_length);
    if (next.bytes.size() > max_length) {
      buffer->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    if (!next.bytes.empty()) std::memcpy(data, next.bytes.data(), next.bytes.size());
    buffer->Unlock();
    // The caller reads the current length, not the capacity, so without this it would not know how
    // many bytes were written.
    buffer->SetCurrentLength(static_cast<DWORD>(next.bytes.size()));
    return S_OK;
  }

  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD, IMFMediaEvent** event) override {
    // Answers at once whatever the flags ask, so a caller that requests a blocking wait gets an
    // error here instead of hanging the test.
    if (m_script.events.empty()) return MF_E_NO_EVENTS_AVAILABLE;
    const ScriptedEvent next = m_script.events.front();
    m_script.events.pop_front();
    if (FAILED(next.get_event)) return next.get_event;
    if (next.null_event) {
      *event = nullptr;
      return S_OK;
    }
    return MFCreateMediaEvent(next.type, GUID_NULL, next.status, nullptr, event);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override {
    return E_NOTIMPL;
  }

  // ICodecAPI
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsModifiable(const GUID*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* property, VARIANT* value) override {
    // VARIANT_TRUE is -1, so a boolean is mapped to 1 or 0 before it is stored. Any other type is
    // read through `ulVal`, which suits 32-bit unsigned settings.
    const std::uint32_t plain = value->vt == VT_BOOL ? (value->boolVal == VARIANT_TRUE ? 1U : 0U) : value->ulVal;
    m_record->codec_values.push_back({*property, value->vt, plain});
    // Settings may be refused; the driver goes on either way.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

 private:
  ScriptedTransform(TransformScript script, std::shared_ptr<TransformRecord> record)
      : m_script(std::move(script)), m_record(std::move(record)) {
    ++g_live_transforms;
    // Matches `m_references`, which starts at 1 without an AddRef call; otherwise the record would
    // end at -1 after the last Release.
    m_record->references.fetch_add(1);
    if (SUCCEEDED(MFCreateAttributes(&m_attributes, 2)) && m_script.async) {
      m_attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    }
  }
  ~ScriptedTransform() {
    m_record->destroyed = true;
    --g_live_transforms;
  }

  // An empty part still gets a one-byte allocation, and its current length of 0 makes it read as
  // empty.
  static ComPtr<IMFMediaBuffer> filled_buffer(const std::vector<std::uint8_t>& bytes) {
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(static_cast<DWORD>(std::max<std::size_t>(bytes.size(), 1)), &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    return buffer;
  }

  /// An NV12 output type is refused unless it is one of the offered ones.
  bool refused_output_type(IMFMediaType* type) const {
    // Must choose the list in the same way as GetOutputAvailableType, or types just offered would
    // be refused.
    const auto& offers =
        m_changed && !m_script.changed_output_offers.empty() ? m_script.changed_output_offers : m_script.output_offers;
    if (offers.empty()) return false;
    for (const auto& offer : offers) {
      // Compares pointers, not contents: an equal copy of an offered type is refused. With no
      // offers at all, any NV12 type passes.
      if (offer.Get() == type) return false;
    }
    return true;
  }

  std::atomic<long> m_references{1};
  TransformScript m_script;
  std::shared_ptr<TransformRecord> m_record;
  ComPtr<IMFAttributes> m_attributes;
  // Input samples waiting to be handed back, oldest first; used only when echoing with the
  // transform's own samples.
  std::deque<ComPtr<IMFSample>> m_echoed;
  // Set by the first stream change and never cleared, so the changed offers stay in force for the
  // rest of the transform's life.
  bool m_changed = false;
};

/// A two-dimensional buffer of an NV12 picture: its rows `pitch` bytes apart
/// through Lock2D, tightly packed through the contiguous calls and Lock.
/// Counts the calls the decoder makes.
class ScriptedPlanarBuffer final : public IMFMediaBuffer, public IMF2DBuffer {
 public:
  struct Script {
    // The size should be a multiple of `width`: a 4 × 2 picture has 3 rows and 12 bytes. A partial
    // last row would be missing from the pitched copy.
    std::vector<std::uint8_t> contiguous;  // width × rows, rows = height × 3 / 2
    std::uint32_t width = 0;
    LONG pitch = 0;
    HRESULT lock2d = S_OK;
    HRESULT contiguous_length = S_OK;
  };
  // Shared with the test, so lock and unlock counts can be compared after the buffer is released.
  // Attempts that fail are counted as well.
  struct Calls {
    unsigned lock2d = 0;
    unsigned unlock2d = 0;
    unsigned contiguous_copies = 0;
    unsigned locks = 0;
    unsigned unlocks = 0;
  };

  // `calls` must not be null, since the methods count through it unchecked. The new object's first
  // reference goes to the returned pointer.
  static ComPtr<IMFMediaBuffer> make(Script script, std::shared_ptr<Calls> calls) {
    ComPtr<IMFMediaBuffer> made;
    made.Attach(static_cast<IMFMediaBuffer*>(new ScriptedPlanarBuffer(std::move(script), std::move(calls))));
    return made;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFMediaBuffer)) {
      *out = static_cast<IMFMediaBuffer*>(this);
    } else if (riid == __uuidof(IMF2DBuffer)) {
      *out = static_cast<IMF2DBuffer*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_references); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --m_references;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IMFMediaBuffer: the packed bytes.
  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* max_length, DWORD* current_length) override {
    ++m_calls->locks;
    *data = m_script.contiguous.data();
    if (max_length != nullptr) *max_length = static_cast<DWORD>(m_script.contiguous.size());
    if (current_length != nullptr) *current_length = static_cast<DWORD>(m_script.contiguous.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    ++m_calls->unlocks;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    *length = static_cast<DWORD>(m_script.contiguous.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override { return GetCurrentLength(length); }

  // IMF2DBuffer: the pitched rows.
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scan0, LONG* pitch) override {
    ++m_calls->lock2d;
    // A scripted failure leaves both outputs unset and needs no Unlock2D, so `lock2d` can then
    // exceed `unlock2d` by one for a correct caller.
    if (FAILED(m_script.lock2d)) return m_script.lock2d;
    *scan0 = m_pitched.data();
    *pitch = m_script.pitch;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock2D() override {
    ++m_calls->unlock2d;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE**, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override {
    *contiguous = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override {
    if (FAILED(m_script.contiguous_length)) return m_script.contiguous_length;
    *length = static_cast<DWORD>(m_script.contiguous.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* destination, DWORD length) override {
    ++m_calls->contiguous_copies;
    // A larger destination is accepted; only the packed size is written and the rest is left as it
    // was.
    if (length < m_script.contiguous.size()) return E_INVALIDARG;
    std::memcpy(destination, m_script.contiguous.data(), m_script.contiguous.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE*, DWORD) override { return E_NOTIMPL; }

 private:
  ScriptedPlanarBuffer(Script script, std::shared_ptr<Calls> calls)
      : m_script(std::move(script)), m_calls(std::move(calls)) {
    // The rows again, each at `pitch` (at least the width, so a small pitch
    // the decoder must refuse still leaves readable memory).
    const std::size_t row = std::max<std::size_t>(m_script.width, static_cast<std::size_t>(std::abs(m_script.pitch)));
    // A zero width gives no rows, which avoids dividing by zero.
    const std::size_t rows = m_script.width == 0 ? 0 : m_script.contiguous.size() / m_script.width;
    // The filler between rows makes a reader that ignores the pitch show wrong bytes. With width
    // 4, pitch 6 and 12 packed bytes, this allocates 18 bytes, and row 1 is copied from offset 4
    // to offset 6.
    m_pitched.assign(row * rows, 0xEE);
    for (std::size_t r = 0; r < rows; ++r) {
      std::memcpy(m_pitched.data() + r * row, m_script.contiguous.data() + r * m_script.width, m_script.width);
    }
  }

  std::atomic<long> m_references{1};
  Script m_script;
  std::shared_ptr<Calls> m_calls;
  std::vector<std::uint8_t> m_pitched;
};

/// The runtime held for a test's own calls (media types, samples); a start
/// that failed shows in those calls.
class RuntimeForTest {
 public:
  // The result is kept whether or not the start worked, and nothing here reports an error. Keep
  // the object alive around the calls that need the runtime.
  RuntimeForTest() : m_runtime(mf::MediaFoundationRuntime::start()) {}

 private:
  std::expected<mf::MediaFoundationRuntime, std::string> m_runtime;
};

/// Bytes of a sample's buffers, concatenated.
inline std::vector<std::uint8_t> sample_bytes(IMFSample* sample) {
  std::vector<std::uint8_t> bytes;
  DWORD count = 0;
  sample->GetBufferCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    // Declared before the lock so that it is destroyed after it, and the buffer is unlocked while
    // still referenced.
    ComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(i, &buffer);
    auto lock = mf::lock_media_buffer(buffer.Get());
    // A buffer that cannot be locked is skipped without notice, so the result is then shorter than
    // the sample.
    if (lock) bytes.insert(bytes.end(), lock->bytes().begin(), lock->bytes().end());
  }
  return bytes;
}

}  // namespace veska::screen_capture::testing
