// The judgement of a reply in an exchange guarded against late replies: pure
// arithmetic on what the line showed and when, so that the rules can be
// driven without a line. Times are in ns from the moment the request was
// sent.
#ifndef FXHOST_REPLY_GUARD_H
#define FXHOST_REPLY_GUARD_H

namespace fxhost {

struct GuardedExchange {
    int requestChars = 0;
    double charNs = 0;
    // The longest a genuine reply can take to begin once its request is
    // on the controller's side: the longest scan, the turnaround, slack.
    int longestTurnaroundMs = 0;
    bool pacedLine = false;    // the line is known to take a character time a character
    bool haveReply = false;    // at least one byte came
    double firstByteNs = 0;    // when the reply's first byte was seen
    double collectedNs = 0;    // when the collection of the reply ended
};

enum class GuardVerdict {
    NoReply,        // nothing came: nothing to judge
    Genuine,        // the line stayed quiet after it, and it came in time
    StaleEarly,     // it began before its own request can have left the line
    StaleFollowed,  // more bytes followed before the genuine reply could have begun
};

// A first byte seen before the request's characters and its own can have
// crossed the line, less a character of slack for where the clocks were read.
bool CameEarly(double firstByteNs, int requestChars, double charNs);

// Until when the line must stay quiet after the reply: the latest the genuine
// reply's first byte could be seen, and at least two characters and a millisecond past the
// collection (back to back after a stale reply, the genuine one is due
// within a character or two).
double QuietUntilNs(const GuardedExchange& x);

// The verdict on a reply after which bytesInQuiet bytes came before
// QuietUntilNs(x). An early reply is stale only on a line known to be paced.
GuardVerdict Judge(const GuardedExchange& x, long long bytesInQuiet);

}  // namespace fxhost

#endif
