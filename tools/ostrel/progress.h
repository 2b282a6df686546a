#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>

namespace OstrelTool {

// "items fetched of total" on stderr, redrawn in place; silent unless stderr is a terminal.
// Collections synced in threads of their own share one.
class Progress
{
public:
    // `silent`: never drawn, as for --quiet.
    explicit Progress(bool silent = false);
    ~Progress();

    void addTotal(int count);
    void advance(int count = 1);
    void setLabel(const QString &label);
    // Clears the bar so that other output starts on a clean line.
    void clear();

private:
    void draw(bool force);

    QMutex m_mutex;
    bool m_enabled = false;
    bool m_shown = false;
    int m_done = 0;
    int m_total = 0;
    QString m_label;
    QElapsedTimer m_lastDraw;
};

} // namespace OstrelTool
