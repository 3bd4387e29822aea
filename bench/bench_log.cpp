/*
 * Generates repeatable benchmark text: randomWord draws letters and digits, and generateLog
 * appends timestamped, leveled log lines until the requested size is reached. Every draw comes
 * from the one generator seeded in generateLog, so the output stays the same between builds only
 * while the number and order of draws stay unchanged.
 */
#include "bench/bench_log.h"

namespace ql::bench {

QByteArray randomWord(QRandomGenerator &random, int minLength, int maxLength)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray word;
    // bounded excludes its upper bound, hence the +1: (2, 10) gives 2 to 10 characters.
    const int length = random.bounded(minLength, maxLength + 1);
    for (int i = 0; i < length; ++i)
        word += letters[random.bounded(int(sizeof(letters) - 1))];
    return word;
}

QByteArray generateLog(qint64 size)
{
    QRandomGenerator random(20250131);
    static const char *const levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
    static const char *const categories[] = {"ql.core.user", "ql.core.user_context", "ql.net.sync",
                                             "ql.ui.main", "ql.storage"};
    QByteArray log;
    // The loop stops only after the line that crosses size, so the result overshoots by up to one
    // line; the slack is for that last line.
    log.reserve(size + 512);
    qint64 millis = 0;
    while (log.size() < size) {
        millis += random.bounded(1, 2000);
        // Each field is offset to keep a fixed width: millis 3723456 gives 11:22:33.256.
        log += "2025-01-31T" + QByteArray::number(10 + (millis / 3600000) % 14) + ':'
            + QByteArray::number(10 + (millis / 60000) % 50) + ':'
            + QByteArray::number(10 + (millis / 1000) % 50) + '.'
            + QByteArray::number(100 + millis % 900) + "Z [" + levels[random.bounded(4)] + "] "
            + categories[random.bounded(5)] + ": ";
        // Cases 0 to 3 carry a secret: 4 bodies in 28, one line in seven.
        switch (random.bounded(28)) {
        case 0:
            log += "request headers Authorization: Bearer " + randomWord(random, 20, 60) + " accepted";
            break;
        case 1:
            log += "sync session token=" + randomWord(random, 16, 32) + ", retry in 5 s";
            break;
        case 2:
            log += "login form password: " + randomWord(random, 8, 14) + "; remember=1";
            break;
        case 3:
            log += "refresh with bearer " + randomWord(random, 24, 40) + " done";
            break;
        default:
            for (int words = random.bounded(4, 16); words > 0; --words)
                log += randomWord(random, 2, 10) + ' ';
            log += "user=" + randomWord(random, 4, 12) + "; elapsed="
                + QByteArray::number(random.bounded(5000)) + " ms";
            break;
        }
        log += '\n';
    }
    return log;
}

} // namespace ql::bench
