// A WWW-Authenticate header: its challenges, the one chosen, and the answer to it.
#include "ferryauth_p.h"
#include "fuzzsupport.h"

using namespace Ferry::Auth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<Challenge> challenges = parseChallenges(Fuzz::input(data, size));
    for (const Challenge &challenge : challenges)
        (void)isDigestSupported(challenge);
    // One state serves both rounds below, as when two requests are answered from a single
    // challenge. If the preferred challenge is not a digest one, no answer is computed and the
    // input ends here.
    DigestState state;
    state.challenge = preferredChallenge(challenges);
    if (state.challenge.scheme == "digest") {
        for (int i = 0; i < 2; ++i)
            (void)digestAuthorization(state, QStringLiteral("alice"), QStringLiteral("secret"),
                                      "PROPFIND", "/alice/calendar/", "<propfind/>");
    }
    return 0;
}
