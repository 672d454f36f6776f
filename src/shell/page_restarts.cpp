/*
 * Keeps the times of granted reloads, oldest first, and refuses another while `m_most` of them are
 * younger than `m_within`.
 */
#include "shell/page_restarts.hpp"

namespace caldora {

bool PageRestarts::ended(Clock::time_point now)
{
    while (!m_restarts.empty() && now - m_restarts.front() >= m_within)
        m_restarts.pop_front();
    if (m_restarts.size() >= m_most)
        return false;
    m_restarts.push_back(now);
    return true;
}

} // namespace caldora
