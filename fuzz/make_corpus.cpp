// Writes the seed corpora of the fuzz targets: valid frames and one sample of
// each way a frame is rejected, and for the push cycle a few whole cycles and
// the operator's commands during one. Usage: fuzz_make_corpus <corpus-dir>
#include "comm/frame_codec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// The payload is copied with no bounds check, so it must fit in MaxFrameSize bytes. Source 1000
// and destination 3 are the same in each sample built here.
TBytes Frame(std::uint8_t ackCode, std::uint8_t reserved, const TBytes& payload) {
    std::array<std::uint8_t, MaxFrameSize> buffer{};
    std::copy(payload.begin(), payload.end(), buffer.begin());
    // BuildFrame takes the payload's size in length and leaves the whole frame's size there, 17
    // bytes more: an empty payload gives 17, a 6-byte one gives 23.
    auto length = static_cast<std::uint16_t>(payload.size());
    BuildFrame(1000, 3, WriteDataCommand, ackCode, reserved, buffer.data(), length);
    return TBytes(buffer.begin(), buffer.begin() + length);
}

// Each byte becomes two upper-case characters, so byte n of a frame sits at characters 2n and 2n +
// 1. The edits in WriteParseCorpus rely on these positions.
std::string Text(const TBytes& bytes) {
    std::string text;
    BytesToHexText(bytes.data(), bytes.size(), text);
    return text;
}

// The first argument is a copy, so a caller's frame stays unchanged and can go into further
// samples.
TBytes Concat(TBytes first, const TBytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The receive-path target reads datagrams as a 16-bit little-endian length and the bytes.
std::string Datagrams(const std::vector<TBytes>& datagrams) {
    std::string input;
    for (const TBytes& datagram : datagrams) {
        // Low byte first: 2119 bytes is 0x0847, written as 47 08. Sizes below 0x4000 leave the
        // prefix's top bit clear, so the target listens again after an accepted frame.
        input += static_cast<char>(datagram.size() & 0xFF);
        input += static_cast<char>(datagram.size() >> 8);
        input.append(datagram.begin(), datagram.end());
    }
    return input;
}

void Write(const std::filesystem::path& dir, const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir);
    // Binary mode keeps line ends and frame bytes as they are on platforms that translate text.
    // The temporary stream closes at the end of the statement, and an existing file of that name
    // is replaced.
    std::ofstream(dir / name, std::ios::binary) << content;
}

void WriteParseCorpus(const std::filesystem::path& dir) {
    const TBytes payload = {0x17, 0x04, 0x02, 0x00, 0x01, 0x00};
    const std::string valid = Text(Frame(0, 0, payload));
    std::string lowerCase = valid;
    // Starts after the four magic characters, which are only accepted in upper case.
    for (std::size_t i = 4; i < lowerCase.size(); ++i) {
        lowerCase[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerCase[i])));
    }
    // Written by hand because BuildFrame adds a command byte, which makes its smallest length
    // field 3. Here the field is 2 and the checksum follows the 14 header bytes directly, for 16
    // bytes in all.
    TBytes shortest = {0xAA, 0x55, 0x02, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0};
    const std::uint16_t sum = FrameChecksum(shortest.data(), 14, 0);
    shortest.push_back(static_cast<std::uint8_t>(sum));
    shortest.push_back(static_cast<std::uint8_t>(sum >> 8));
    std::string badChecksum = valid;
    // The replacement depends on the old digit, so the text is sure to change.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    std::string badBody = valid;
    // The header takes characters 0 to 27 and the command 28 and 29, so this spoils the first
    // payload byte, 0x17.
    badBody[30] = 'G';

    Write(dir, "valid_write_data", valid);
    Write(dir, "valid_lower_case_after_magic", lowerCase);
    Write(dir, "valid_length_2", Text(shortest));
    // The length field counts the command, the payload and the checksum: 1 + 1021 + 2 = 1024, the
    // largest accepted. One more payload byte gives the 1025 sample below.
    Write(dir, "valid_length_1024", Text(Frame(1, 0, TBytes(1021, 0xA5))));
    Write(dir, "valid_followed_by_frame", valid + valid);
    // One character short of the 28 that the header needs.
    Write(dir, "reject_27_characters", valid.substr(0, 27));
    Write(dir, "reject_lower_case_magic", "aa55" + valid.substr(4));
    // The length field is little-endian, so 0100 reads as 1, just under the minimum of 2.
    Write(dir, "reject_length_1", "AA550100" + valid.substr(8));
    Write(dir, "reject_length_1025", Text(Frame(1, 0, TBytes(1022, 0x5A))));
    Write(dir, "reject_text_shorter_than_length", valid.substr(0, valid.size() - 1));
    Write(dir, "reject_bad_checksum", badChecksum);
    Write(dir, "reject_non_hex_numeric_field", "AA55G9" + valid.substr(6));
    Write(dir, "reject_non_hex_body", badBody);
}

void WriteReceiveCorpus(const std::filesystem::path& dir) {
    const TBytes push = Frame(1, 0, {0x10, 0x20});
    // The frame is 19 bytes long, so a cut after 9 falls inside the header and leaves 10 bytes for
    // the second datagram.
    const TBytes half(push.begin(), push.begin() + 9);
    const TBytes rest(push.begin() + 9, push.end());
    TBytes badChecksum = push;
    badChecksum.back() ^= 0x01;

    Write(dir, "push", Datagrams({push}));
    Write(dir, "nak_reply", Datagrams({Frame(2, 0, {})}));
    Write(dir, "push_split_over_two", Datagrams({half, rest}));
    Write(dir, "junk_before_magic", Datagrams({Concat({0x01, 0x02, 0x03}, push)}));
    Write(dir, "two_frames_in_one", Datagrams({Concat(push, push)}));
    Write(dir, "push_then_push", Datagrams({push, push}));
    // An ack code of 0 passes ParseFrameText, but the receive path takes only 1 to 127. The last
    // datagram is a good push, to be met after the two bad ones.
    Write(dir, "reject_ack_0_then_no_magic", Datagrams({Frame(0, 0, {}), {0x01, 0x02}, push}));
    Write(dir, "reject_ack_128", Datagrams({Frame(128, 0, {})}));
    Write(dir, "reject_reserved_1", Datagrams({Frame(1, 1, {})}));
    Write(dir, "reject_no_magic", Datagrams({{0x00, 0x11, 0x22}}));
    // The inner braces make one empty datagram, not an empty list, so the file holds a zero length
    // prefix of two bytes.
    Write(dir, "reject_empty_datagram", Datagrams({{}}));
    // Together the first three datagrams make 19 + 600 + 600 = 1219 bytes, or 2438 characters,
    // more than the 2076 of the longest valid frame (1024 + 14 bytes).
    Write(dir, "bad_checksum_until_overflow",
          Datagrams({badChecksum, TBytes(600, 0x11), TBytes(600, 0x22), push}));
    // As text this begins 0AA55FAA55, so the magic appears at character 1, across byte boundaries,
    // before the real one at character 6.
    Write(dir, "magic_off_the_byte_grid", Datagrams({Concat({0x0A, 0xA5, 0x5F}, push)}));
    Write(dir, "longest_handled_datagram", Datagrams({Concat(push, TBytes(2048, 0x33))}));
    Write(dir, "datagram_longer_than_handled", Datagrams({Concat(TBytes(2100, 0x44), push)}));
}

// The web target's inputs: a byte choosing a loopback bind (1) or not (0),
// then what one connection received.
void WriteWebCorpus(const std::filesystem::path& dir) {
    const std::string get = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string fields;
    for (int i = 0; i < 101; ++i)
        fields += "X-" + std::to_string(i) + ": v\r\n";
    Write(dir, "get_page", "\x01" + get);
    // The three Host values differ in form: an address with a port, a bracketed IPv6 address and a
    // name under localhost.
    Write(dir, "three_pipelined",
          "\x01GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n\r\n"
          "HEAD /api/status HTTP/1.1\r\nHost: [::1]\r\n\r\n"
          "GET /metrics?x=1 HTTP/1.1\r\nHost: velko.localhost\r\nConnection: close\r\n\r\n");
    Write(dir, "foreign_host", "\x01GET /api/devices HTTP/1.1\r\nHost: evil.example\r\n\r\n" + get);
    Write(dir, "foreign_host_not_on_loopback",
          "\x00GET /api/devices HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    // The next request starts straight after the 3 body bytes, so a wrong body length would
    // misplace its start.
    Write(dir, "post_with_body",
          "\x01POST /api/status HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc" + get);
    Write(dir, "get_with_chunked_body",
          "\x01GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    Write(dir, "range_list",
          "\x01GET /app.js HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-,0-,0-,0-,0-\r\n\r\n");
    Write(dir, "long_request_line", "\x01GET /" + std::string(2100, 'a') + " HTTP/1.1\r\n\r\n");
    Write(dir, "too_many_fields", "\x01GET / HTTP/1.1\r\n" + fields + "\r\n");
    Write(dir, "http_1_0_events", "\x01GET /api/events HTTP/1.0\r\nHost: localhost\r\n\r\n");
    Write(dir, "not_http", "\x01\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03");
}

// The push-cycle target's steps (see fuzz_push_cycle.cpp): an opcode whose
// remainder by 12 picks the step and whose quotient a variant, then operands.
class TCycleSteps {
public:
    // setup: the start count's index (0, 31998, 32000, 17); bit 7 logs to the
    // file, bit 6 echoes, bit 5 makes the socket fail to open.
    explicit TCycleSteps(std::uint8_t setup = 0) { FInput += static_cast<char>(setup); }

    // The length operand is one byte, so at most 255 bytes can be sent in one step.
    TCycleSteps& Raw(int peer, const TBytes& bytes) {
        return Add({0, std::uint8_t(peer), std::uint8_t(bytes.size())}).Add(bytes);
    }
    // The peer operand also holds the payload length in bits 2 to 4, so peers 0 to 3 give an empty
    // payload and a 17-byte frame. The default cut of 255 lies beyond that, so the frame goes out
    // whole.
    TCycleSteps& Frame(int peer, int source, int destination, int command, int ackCode,
                       int cut = 255) {
        return Add({2, std::uint8_t(peer), std::uint8_t(source), std::uint8_t(source >> 8),
                    std::uint8_t(destination), std::uint8_t(command), std::uint8_t(ackCode),
                    std::uint8_t(cut)});
    }
    TCycleSteps& Push(int peer, int nad, int cut = 255) { return Frame(peer, nad, 0, 1, 1, cut); }
    TCycleSteps& Reply(int peer, int nad, int ackCode) {
        return Frame(peer, nad, 3, WriteDataCommand, ackCode);
    }
    // Sends what an earlier cut left over; the peer may differ from the one that sent the first
    // part.
    TCycleSteps& Rest(int peer) { return Add({4, std::uint8_t(peer)}); }
    // choice: 0-7 pick 1, 49, 50, 99, 100, 999, 1000, 1001 ms.
    TCycleSteps& Time(int choice) { return Add({5, std::uint8_t(choice)}); }
    TCycleSteps& Reset() { return Add({7}); }
    // The server reopens at 40000 + port (0: the socket fails), on the first
    // or the second address.
    TCycleSteps& Open(int port, bool second = false) {
        // 20 is 12 + 8: the same step with variant 1, whose bit 0 picks the second address.
        return Add({std::uint8_t(second ? 20 : 8), std::uint8_t(port)});
    }
    TCycleSteps& ClockJump(int hour, int minute) {
        return Add({9, std::uint8_t(hour), std::uint8_t(minute)});
    }
    // 34 is 2 * 12 + 10, variant 2, which turns the log on; plain 10 is variant 0, off. Shutdown's
    // 22 is variant 1 of the same step.
    TCycleSteps& Log(bool on) { return Add({std::uint8_t(on ? 34 : 10)}); }
    TCycleSteps& Shutdown() { return Add({22}); }
    TCycleSteps& Take() { return Add({11}); }

    const std::string& Input() const { return FInput; }

private:
    // Braced arguments are taken as a list of bytes, so Add({7}) appends the single byte 7, not
    // seven zeros.
    TCycleSteps& Add(const TBytes& bytes) {
        FInput.append(bytes.begin(), bytes.end());
        return *this;
    }
    std::string FInput;
};

void WriteCycleCorpus(const std::filesystem::path& dir) {
    // The chained calls return a reference to a temporary, which lives until the end of the call,
    // long enough for its input to be written.
    const auto write = [&](const std::string& name, const TCycleSteps& steps) {
        Write(dir, name, steps.Input());
    };
    write("push_ack", TCycleSteps().Push(0, 100).Take().Reply(0, 100, 1).Take());
    write("push_nak_logged", TCycleSteps(0x80).Push(1, 7).Reply(1, 7, 2).Take());
    // 999 ms leaves the cycle just inside the 1000 ms deadline; the next 1000 ms takes it past.
    write("push_timeout", TCycleSteps().Push(0, 5).Time(5).Take().Time(6).Take());
    write("reply_from_another_peer", TCycleSteps().Push(0, 5).Reply(2, 9, 1).Push(3, 6).Take());
    write("push_during_cycle", TCycleSteps().Push(0, 5).Push(1, 6).Time(7).Push(1, 6).Take());
    // Source 300 needs both NAD bytes. Peer 0 sends the first 9 of 17 bytes and peer 2 the other
    // 8.
    write("push_split_over_two_peers", TCycleSteps().Push(0, 300, 9).Rest(2).Take());
    write("junk_then_push", TCycleSteps().Raw(0, {0x01, 0xAA, 0x55, 0x00}).Push(0, 1).Take());
    // Set-up value 2 starts the count at 32000.
    write("count_wraps", TCycleSteps(2).Push(0, 1).Reply(0, 1, 1).Push(0, 1).Time(6).Take());
    write("reset_during_cycle", TCycleSteps().Push(0, 1).Reset().Take().Reply(0, 1, 1).Take());
    write("reopen_during_cycle", TCycleSteps().Push(0, 1).Open(7).Reply(0, 1, 1).Take());
    write("bind_fails_during_cycle",
          TCycleSteps().Push(0, 1).Open(0).Take().Time(7).Open(9).Take());
    write("socket_fails_at_start", TCycleSteps(0x20).Push(0, 1).Open(3, true).Push(2, 4).Take());
    write("reply_at_exactly_1000_ms", TCycleSteps().Push(0, 1).Time(6).Reply(0, 1, 1).Take());
    write("clock_jump_during_cycle",
          TCycleSteps(0xC0).Push(0, 1).ClockJump(3, 0).Reply(0, 1, 1).Push(0, 1).Take());
    write("log_on_off", TCycleSteps().Log(true).Push(0, 2).Log(false).Reply(0, 2, 1).Take());
    write("echo_without_file", TCycleSteps(0x40).Push(0, 2).Time(7).Take());
    write("shutdown_during_cycle",
          TCycleSteps().Push(0, 1).Shutdown().Push(1, 2).Open(4).Reply(0, 1, 1).Take());
    // Many cycles and device lines before the face takes them: one folded batch.
    TCycleSteps farBehind;
    // Odd numbers get ack code 2 and even ones 1. From 40 on the push's NAD wraps while the
    // reply's does not: 41 pushes as 1 and replies as 41.
    for (int nad = 1; nad <= 60; ++nad)
        farBehind.Push(nad % 4, nad % 40).Reply(nad % 4, nad, 1 + nad % 2);
    write("face_far_behind", farBehind.Take());
    write("holds_end",
          TCycleSteps().Push(0, 1).Take().Time(1).Time(2).Reply(0, 1, 1).Time(4).Take());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_corpus <corpus-dir>\n";
        return 2;
    }
    // Each subdirectory bears the name of the target that reads it.
    const std::filesystem::path root = argv[1];
    WriteParseCorpus(root / "fuzz_parse_frame");
    WriteReceiveCorpus(root / "fuzz_receive_path");
    WriteWebCorpus(root / "fuzz_web_request");
    WriteCycleCorpus(root / "fuzz_push_cycle");
    return 0;
}
