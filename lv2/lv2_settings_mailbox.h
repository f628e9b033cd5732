// The settings the audio thread last took from the controls and last handed
// on, published for the host side (state save) without a lock: a sequence
// lock with one writer at a time (the audio thread, or a host thread while
// run() cannot be called). The writer never waits; a reader retries while a
// write is under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

template <typename Record>
struct SequenceMailbox {
    static constexpr size_t kWordCount = (sizeof(Record) + sizeof(uint32_t) - 1) / sizeof(uint32_t);
    std::atomic<uint32_t> sequence{0};   // odd while a write is under way
    std::atomic<uint32_t> words[kWordCount] = {};
};

// [the one writer]
template <typename Record>
void PublishToMailbox(SequenceMailbox<Record>* mailbox, const Record& record) {
    uint32_t words[SequenceMailbox<Record>::kWordCount] = {};
    std::memcpy(words, &record, sizeof record);
    const uint32_t start = mailbox->sequence.load(std::memory_order_relaxed);
    mailbox->sequence.store(start + 1, std::memory_order_relaxed);
    // Each word released after the odd count: a reader that sees a new word
    // sees the write under way.
    for (size_t i = 0; i < SequenceMailbox<Record>::kWordCount; ++i)
        mailbox->words[i].store(words[i], std::memory_order_release);
    mailbox->sequence.store(start + 2, std::memory_order_release);
}

// [any thread]
template <typename Record>
Record ReadMailbox(const SequenceMailbox<Record>& mailbox) {
    uint32_t words[SequenceMailbox<Record>::kWordCount];
    uint32_t before = 0;
    uint32_t after = 0;
    do {
        before = mailbox.sequence.load(std::memory_order_acquire);
        for (size_t i = 0; i < SequenceMailbox<Record>::kWordCount; ++i)
            words[i] = mailbox.words[i].load(std::memory_order_acquire);
        after = mailbox.sequence.load(std::memory_order_relaxed);
    } while ((before & 1u) != 0 || before != after);
    Record record;
    std::memcpy(&record, words, sizeof record);
    return record;
}
