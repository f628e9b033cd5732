// The boundary between an audio host and the Tavmir3D effect.
//
// This header is all a host sees of the plug-in: the three exported entry
// points, the effect object's operations in virtual-table order, the host
// callback with its request codes, and the records that cross the boundary.
//
// Threads. Every operation's comment ends with the thread it is called on:
//   [host thread]  the thread that called LoadEffect; it runs a window message
//                  loop and owns the effect's dialog and its refresh timer.
//   [audio thread] the host's audio thread (Process only).
// The host keeps Process out of every BeginStateChange/EndStateChange bracket
// (brackets nest) and away from Start, Stop, SampleRateChanged and
// BlockLengthChanged.
//
// Ownership. Records the effect passes with AddProperty, UpdatePropertyInfo,
// ReadConnection and WriteConnection, and every editor descriptor and choice
// item a PropertyRecord points to, live only for the duration of the call:
// the host copies what it needs before returning. A ChoiceItem's value
// pointer stays valid for the effect's whole life. Buffers the host hands to
// the effect belong to the host and are only used during the call.
//
// Layouts. On i386 the records have the exact 32-bit layouts (PropertyRecord
// 300 bytes, ChoiceItem 288, RangeEditor 32, ChoiceEditor 16, ArrayEditor 40,
// ConnectionInfo 60). On x86-64 the same fields stand in the same order under
// natural alignment with 8-byte pointers. Every offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

// Pointer-sized window handle; the windowing layer's handle cast to this type.
typedef void* TQWindowHandle;

class TQEffect;

// The host's callback: every request from the effect to the host. b carries
// an integer or a pointer to a record, so it is pointer-sized.
typedef int32_t (*HostCallback)(TQEffect* effect, int32_t code, int32_t a, intptr_t b);

// Request codes of HostCallback.
enum TQRequestCode : int32_t {
    RequestRelayA = 2,            // default HostRequestAEx: caller's a and b
    RequestRelayB = 3,            // default HostRequestBEx: caller's a and b
    WriteConnection = 7,          // a = 2, b = ConnectionInfo*
    ReadConnection = 9,           // a = 2, b = ConnectionInfo* with room for 60 bytes
    QueryStream = 11,             // a = 0: block length; a = 1: sample rate; b = 1
    QuerySampleFormat = 17,       // a = 1, b = 0; result 2: 32-bit integer scale
    AddProperty = 27,             // a = editable, b = PropertyRecord*
    PropertyValueChanged = 29,    // a = property id, b = 0
    UpdatePropertyInfo = 30,      // a = selector (1 label, 2 editable, 8 type and size), b = PropertyRecord*
    RequestA = 129,               // a = 0, b = 0
    RequestB = 130,               // a = 0, b = 0
    BeginStateChange = 131,       // a = 0, b = 0
    EndStateChange = 132,         // a = 0, b = 0
};

// UpdatePropertyInfo selectors.
enum TQPropertyInfoSelector : int32_t {
    PropertyInfoLabel = 1,
    PropertyInfoEditable = 2,
    PropertyInfoValueType = 8,
};

// PropertyRecord value types.
enum TQValueType : int32_t {
    ValueInt32 = 4,
    ValueDouble = 7,
    ValueText = 8,
    ValueInt32Array = 12,
    ValueDoubleArray = 14,
};

// Editor descriptor kinds (first field of each descriptor).
enum TQEditorKind : int32_t {
    EditorRange = 1,
    EditorChoice = 2,
    EditorArray = 6,
};

// One audio channel of a Process call: samples points to the block length's
// doubles in the host's integer scale. The effect reads no other field.
struct ChannelBlock {
    double* samples;
};

// Connection description (DescribeConnection, ReadConnection, WriteConnection).
struct ConnectionInfo {
    int32_t hostField;   // the host's: never read or written by the effect
    int32_t kind;        // connection kind code
    uint8_t flag;        // 0 or 1
    uint8_t unused[3];   // not written by the effect
    int32_t count;       // element count
    int32_t count2;      // always written equal to count
    uint8_t room[40];    // the record has room for 60 bytes
};

// Filled by TQORVSDefProps: 2, 2, untouched, 7, 1.
struct DefaultProps {
    int32_t inputChannels;
    int32_t outputChannels;
    int32_t third;
    int32_t fourth;
    int32_t fifth;
};

// How a property is described to the host. The effect zeroes the whole
// record before filling it.
struct PropertyRecord {
    char label[280];     // NUL-terminated
    uint8_t editable;    // 1 editable, 0 read-only
    uint8_t zero[3];
    int32_t valueType;   // TQValueType
    int32_t valueSize;   // bytes
    int32_t id;          // property id
    void* editor;        // RangeEditor*, ChoiceEditor*, ArrayEditor* or null
};

// Range editor (kind 1).
struct RangeEditor {
    int32_t kind;        // 1
    int32_t hostA;       // 32
    uint8_t hostB;       // 1
    uint8_t zero[3];
    int32_t hostC;       // 0
    double largest;      // 128.0
    double smallest;     // 1.0
};

// One item of a choice editor.
struct ChoiceItem {
    char text[280];             // NUL-terminated; bytes after the terminator undefined
    const int32_t* value;       // the item's value, valid for the effect's life
    uint8_t undefined[4];
};

// Choice editor (kind 2); its items form a contiguous array of their own.
struct ChoiceEditor {
    int32_t kind;        // 2
    int32_t hostA;       // 16
    int32_t itemCount;
    ChoiceItem* items;
};

// Array editor (kind 6).
struct ArrayEditor {
    int32_t kind;        // 6
    int32_t hostA;       // 40
    uint8_t hostB[28];   // all zero; an empty text begins at offset 16
    int32_t hostC;       // 60
};

// The effect object. A host calls these through the virtual table. With this
// platform's C++ ABI (Itanium) the virtual destructor takes two table entries
// (complete and deleting destructor), so a host that is not written in C++
// counts 27 entries for these 26 operations; GetEffectName is entry 2.
// The library exports no type information: a host built with UBSan's vptr
// check compiles its calls to the effect with -fno-sanitize=vptr.
// Arguments called "word" are not used by the effect.
class TQEffect {
public:
    TQEffect(HostCallback callback, intptr_t context) : hostCallback(callback), hostContext(context) {}
    TQEffect(const TQEffect&) = delete;
    TQEffect& operator=(const TQEffect&) = delete;

    // Releases everything the effect owns. Reached through UnLoadEffect. [host thread]
    virtual ~TQEffect();
    // Copies the effect name into a 12-byte buffer. [host thread]
    virtual void GetEffectName(char* text);
    // Processing begins: resets the analysis, arms the display. [host thread]
    virtual void Start();
    // One block: two input and two output channel blocks. Returns 1. [audio thread]
    virtual int32_t Process(ChannelBlock** inputs, ChannelBlock** outputs, int32_t word);
    // Processing ends. [host thread]
    virtual void Stop();
    // Writes the name of channel index into a 10-byte buffer. [host thread]
    virtual bool GetChannelName(int32_t index, int32_t word, char* text);
    // Request 129 through the host callback. [host thread]
    virtual int32_t HostRequestA();
    // Request 130 through the host callback. [host thread]
    virtual int32_t HostRequestB();
    // Request 2 with a and b (PlugIn: its own HostRequestA). [host thread]
    virtual int32_t HostRequestAEx(int32_t a, intptr_t b);
    // Request 3 with a and b (PlugIn: its own HostRequestB). [host thread]
    virtual int32_t HostRequestBEx(int32_t a, intptr_t b);
    // The host changed property id; value points to the new value. [host thread]
    virtual void PropertyChanged(int32_t id, void* value, int32_t word);
    // Writes the value of property id into value (at least its registered size). [host thread]
    virtual int32_t GetProperty(int32_t id, void* value);
    // Describes connection index of group into info. [host thread]
    virtual int32_t DescribeConnection(int32_t index, int32_t group, ConnectionInfo* info);
    // The effect's dialog, which the host shows; owned by the effect. [host thread]
    virtual TQWindowHandle GetWindow();
    virtual int32_t Reserved1(int32_t word);
    virtual int32_t Reserved2(int32_t w1, int32_t w2, int32_t w3, int32_t w4, int32_t w5, int32_t w6, int32_t w7);
    virtual int32_t Reserved3(int32_t w1, int32_t w2);
    virtual void Reserved4();
    virtual void Reserved5();
    // The stream's sample rate changed (acts only for selector 1). [host thread]
    virtual void SampleRateChanged(int32_t rate, int32_t selector);
    // The host block length changed (acts only for selector 1). [host thread]
    virtual void BlockLengthChanged(int32_t length, int32_t selector);
    virtual void Reserved6(int32_t w1, int32_t w2, int32_t w3);
    virtual int32_t Reserved7(int32_t w1, int32_t w2, int32_t w3);
    virtual int32_t Reserved8(int32_t w1, int32_t w2, int32_t w3, int32_t w4, int32_t w5, int32_t w6,
                              int32_t w7, int32_t w8, int32_t w9, int32_t w10, int32_t w11);
    virtual int32_t Reserved9(int32_t w1, int32_t w2, int32_t w3, int32_t w4);
    // Registers the property table with AddProperty requests. [host thread]
    virtual void DescribeProperties();

    // The context the host passed at construction, for the host's own use
    // (the effect never interprets it). Set before the effect's first
    // request. [any thread]
    intptr_t HostContext() const { return hostContext; }

protected:
    HostCallback hostCallback;   // the host's callback, kept for the effect's life
    intptr_t hostContext;        // kept, never interpreted
};

extern "C" {
// Creates the effect. Returns null only when the object cannot be allocated;
// lets no exception escape. The host owns the returned object until it
// passes it to UnLoadEffect. [host thread]
TQEffect* LoadEffect(HostCallback callback, intptr_t hostContext, TQWindowHandle parentWindow);
// Destroys and frees an effect made by LoadEffect; null is ignored. Returns 1. [host thread]
int32_t UnLoadEffect(TQEffect* effect);
// Writes the effect name (12 bytes), 75, and, when props is not null, its
// first, second, fourth and fifth fields. [host thread]
void TQORVSDefProps(char* text, int32_t* value, DefaultProps* props);
}

// Pinned layouts.
static_assert(offsetof(ConnectionInfo, kind) == 4 && offsetof(ConnectionInfo, flag) == 8 &&
              offsetof(ConnectionInfo, count) == 12 && offsetof(ConnectionInfo, count2) == 16 &&
              sizeof(ConnectionInfo) == 60, "ConnectionInfo layout");
static_assert(sizeof(DefaultProps) == 20, "DefaultProps layout");
static_assert(offsetof(PropertyRecord, editable) == 280 && offsetof(PropertyRecord, valueType) == 284 &&
              offsetof(PropertyRecord, valueSize) == 288 && offsetof(PropertyRecord, id) == 292 &&
              offsetof(PropertyRecord, editor) == 296, "PropertyRecord layout");
static_assert(offsetof(RangeEditor, hostA) == 4 && offsetof(RangeEditor, hostB) == 8 &&
              offsetof(RangeEditor, hostC) == 12 && offsetof(RangeEditor, largest) == 16 &&
              offsetof(RangeEditor, smallest) == 24 && sizeof(RangeEditor) == 32, "RangeEditor layout");
static_assert(offsetof(ChoiceItem, value) == 280, "ChoiceItem layout");
static_assert(offsetof(ChoiceEditor, hostA) == 4 && offsetof(ChoiceEditor, itemCount) == 8, "ChoiceEditor layout");
static_assert(offsetof(ArrayEditor, hostA) == 4 && offsetof(ArrayEditor, hostB) == 8 &&
              offsetof(ArrayEditor, hostC) == 36 && sizeof(ArrayEditor) == 40, "ArrayEditor layout");
#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(PropertyRecord) == 300, "PropertyRecord is 300 bytes on i386");
static_assert(sizeof(ChoiceItem) == 288, "ChoiceItem is 288 bytes on i386");
static_assert(offsetof(ChoiceEditor, items) == 12 && sizeof(ChoiceEditor) == 16, "ChoiceEditor on i386");
#else
static_assert(sizeof(PropertyRecord) == 304, "PropertyRecord is 304 bytes on x86-64");
static_assert(sizeof(ChoiceItem) == 296, "ChoiceItem is 296 bytes on x86-64");
static_assert(offsetof(ChoiceEditor, items) == 16 && sizeof(ChoiceEditor) == 24, "ChoiceEditor on x86-64");
#endif
