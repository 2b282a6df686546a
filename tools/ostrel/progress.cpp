/*
 * Keeps a done count and a total under one mutex and draws them as a bar that overwrites itself on
 * stderr. The public methods take the lock and then call draw(), which relies on it being held and
 * must not lock again.
 */
#include "progress.h"
#include "cli.h"
#include "terminal.h"

#include <cstdio>

namespace OstrelTool {

// NO_COLOR (no-color.org) asks for plain output: no escape sequences at all.
Progress::Progress(bool silent)
    : m_enabled(!silent && stderrIsTerminal() && qEnvironmentVariableIsEmpty("NO_COLOR"))
{ }

Progress::~Progress()
{
    clear();
}

void Progress::addTotal(int count)
{
    QMutexLocker lock(&m_mutex);
    m_total += count;
    draw(false);
}

void Progress::advance(int count)
{
    QMutexLocker lock(&m_mutex);
    m_done += count;
    // The last item forces a redraw, or the time limit in draw() could leave the bar short of
    // full.
    draw(m_done >= m_total);
}

void Progress::setLabel(const QString &label)
{
    QMutexLocker lock(&m_mutex);
    m_label = label;
    draw(true);
}

void Progress::clear()
{
    QMutexLocker lock(&m_mutex);
    if (m_enabled && m_shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_shown = false;
    }
}

void Progress::draw(bool force)
{
    // A total of zero would also be a division by zero below.
    if (!m_enabled || m_total == 0) {
        return;
    }
    // Redrawing for every item would cost more than the fetching on a fast server.
    if (!force && m_lastDraw.isValid() && m_lastDraw.elapsed() < 100) {
        return;
    }
    m_lastDraw.start();
    constexpr int Width = 30;
    const int done = qMin(m_done, m_total);
    // Rounds down: 45 of 120 gives 30 * 45 / 120 = 11 marks and 19 dots.
    const int filled = Width * done / m_total;
    QString bar = QString(filled, QLatin1Char('#')) + QString(Width - filled, QLatin1Char('.'));
    QString line = QStringLiteral("\r\033[K[%1] %2/%3 items").arg(bar).arg(done).arg(m_total);
    if (!m_label.isEmpty()) {
        line += QLatin1Char(' ') + visibleText(m_label.left(40));
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    m_shown = true;
}

} // namespace OstrelTool
