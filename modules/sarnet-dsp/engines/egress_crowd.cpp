// The Egress crowd: agents walking to the door, pushed apart, held by the
// walls, the post and a locked arch; arch detection and the door profile.

#include "modules/numeric/numeric.hpp"
#include "modules/sarnet-dsp/engines/egress.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace sarnet::dsp::egress {

namespace num = quillory::numeric;

namespace {

constexpr double pi = std::numbers::pi;
// One crowd step in seconds. The same sixtieth also stands as bare numbers in step, drive and
// run_arch (7/60 in drive's easing), so a change of step length must reach those too.
constexpr double dt = 1.0 / 60.0;

// Room geometry in room units: the door wall is y = 18, solid outside the
// opening between the two posts; agents are discs of radius 4.6.
constexpr double radius = 4.6;
constexpr double diameter = 9.2;
constexpr double wall_y = 18.0;
constexpr double left_post = 114.705;
constexpr double right_post = 145.295;
constexpr double door_centre = 130.0;
constexpr double opening = 30.59;
constexpr double room_left = 4.6;
constexpr double room_right = 255.4;
constexpr double room_back = 158.6;
constexpr double post_reach = 10.718;
// This is 1.45 diameters. The slack beyond contact lets one pair list serve all four relax passes,
// which may push new pairs together.
constexpr double pair_reach = 13.339999999999998;

double length(Vec v) noexcept {
    return std::hypot(v.x, v.y);
}

// The larger of two values where a not-a-number never replaces a number.
double max_number(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b > a ? b : a;
}

double min_number(double a, double b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

} // namespace

// The random draws are taken in a fixed order: shuffle, offsets, preferences, sway, pace. Adding
// or moving one changes everything after it. The closing measure fills the profile before the
// first step.
Crowd::Crowd() : rng_(19u) {
    // 300 candidate places in twelve staggered rows behind the door.
    std::array<Vec, 300> places{};
    for (std::size_t h = 0; h < 12; ++h) {
        double m = 6.4399999999999995;
        for (std::size_t i = 0; i < 25; ++i) {
            places[h * 25 + i] = {4.6 * static_cast<double>(h % 2) + m,
                                  (2.12 * static_cast<double>(h)) * 4.6 + 31.799999999999997};
            m += 10.12;
        }
    }
    std::array<std::uint16_t, 300> order{};
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint16_t>(k);
    for (std::size_t k = order.size() - 1; k >= 1; --k) {
        const std::uint32_t j = rng_.index(static_cast<std::uint32_t>(k + 1));
        std::swap(order[k], order[j]);
    }
    // Four agents already stand as an arch in the door.
    position[0] = {116.905, 22.1};
    position[1] = {125.63499999999999, 26.35};
    position[2] = {134.365, 26.35};
    position[3] = {143.095, 22.1};
    for (std::size_t m = 0; m < agent_count - 4; ++m) position[4 + m] = places[order[m]];
    for (std::size_t a = 4; a < agent_count; ++a) {
        position[a].x += 2.4 * rng_.next() - 1.2;
        position[a].y += 2.4 * rng_.next() - 1.2;
    }
    for (double& p : preference) p = 2.0 * rng_.next() - 1.0;
    for (double& p : sway_phase) p = 2.0 * pi * rng_.next();
    for (double& r : sway_rate) r = 2.0 * rng_.next() + 1.5;
    for (double& p : pace) p = 0.29999999999999993 * rng_.next() + 0.85;
    measure(1.0);
}

// Walking predicts the positions, four passes correct them, and velocity is then taken from the
// net move, so pushes and walls also shape the next step. The arch and the exits come last because
// both overwrite velocities.
void Crowd::step(const Controls& controls) {
    time += dt;
    const std::array<Vec, agent_count> start = position;
    drive(controls);
    list_pairs();
    for (int pass = 0; pass < 4; ++pass) relax(controls);
    const double limit = 55.0 * controls.speed;
    for (std::size_t a = 0; a < agent_count; ++a) {
        velocity[a].x = num::clamp((position[a].x - start[a].x) * 60.0, -limit, limit);
        velocity[a].y = num::clamp((position[a].y - start[a].y) * 60.0, -limit, limit);
    }
    cooldown = std::max(cooldown - dt, 0.0);
    if (!members.empty()) run_arch(controls);
    for (std::size_t a = 0; a < agent_count; ++a) {
        // An agent is out once its centre is more than a radius below y = 0. It comes back at the
        // rear at rest, with a new door preference but its old pace and sway.
        if (!(position[a].y < -radius)) continue;
        ++exits;
        position[a].x = 9.2 + 241.60000000000002 * rng_.next();
        position[a].y = room_back;
        velocity[a] = {};
        preference[a] = 2.0 * rng_.next() - 1.0;
    }
}

void Crowd::drive(const Controls& controls) {
    const Vec post = controls.post_centre;
    const double speed = controls.speed;
    for (std::size_t a = 0; a < agent_count; ++a) {
        Vec& p = position[a];
        // The aim is up to 10.05 either side of the door centre, at y = 8.8, one diameter past the
        // wall. The downward part is at least 1, which keeps norm above zero and carries agents on
        // past that point.
        const double dx = door_centre + preference[a] * 10.695 * 0.94 - p.x;
        const double dy = std::min((wall_y - p.y) - diameter, -1.0);
        const double norm = std::hypot(dx, dy);
        Vec e{dx / norm, dy / norm};
        if (controls.post) {
            const double along = (post.x - p.x) * e.x + (post.y - p.y) * e.y;
            const double side = e.x * (p.y - post.y) - e.y * (p.x - post.x);
            // The weight is 0 for a post behind the agent, 27.6 ahead or 13.938 to the side. With
            // along 13.8 and side 0 it is 0.5.
            const double w = (along > 0.0 ? 1.0 : 0.0) *
                             num::clamp(1.0 - along / 27.599999999999998, 0.0, 1.0) *
                             num::clamp(1.0 - std::fabs(side) / 13.937999999999999, 0.0, 1.0);
            // Steers towards the side the agent is already on; a dead-centre approach counts as
            // positive, so it still picks a way round. The heading is not rescaled and grows to
            // 1.97 at full weight.
            const double k = 1.7 * w * (side < 0.0 ? -1.0 : 1.0);
            e = {e.x - k * e.y, e.y + k * e.x};
        }
        const double walk = 22.0 * speed * pace[a];
        const double sway = 0.2 * std::sin(sway_rate[a] * time * (speed + 0.4) + sway_phase[a]);
        const Vec desired{walk * (e.x + sway), walk * e.y};
        velocity[a].x += (desired.x - velocity[a].x) * 0.11666666666666667;
        velocity[a].y += (desired.y - velocity[a].y) * 0.11666666666666667;
        p.x += velocity[a].x / 60.0;
        p.y += velocity[a].y / 60.0;
    }
}

void Crowd::list_pairs() {
    pair_count_ = 0;
    for (std::size_t a = 0; a < agent_count; ++a) {
        for (std::size_t b = a + 1; b < agent_count; ++b) {
            if (std::fabs(position[a].x - position[b].x) < pair_reach &&
                std::fabs(position[a].y - position[b].y) < pair_reach) {
                pairs_[pair_count_++] = {static_cast<std::uint8_t>(a),
                                         static_cast<std::uint8_t>(b)};
            }
        }
    }
}

// One correction pass. The order is a ranking: the door blocks and then the post act last, so they
// win over spacing, arch and room limits.
void Crowd::relax(const Controls& controls) {
    // Separation: every overlapping pair is pushed apart, all at once.
    push_.fill({});
    for (std::size_t k = 0; k < pair_count_; ++k) {
        const std::size_t a = pairs_[k][0];
        const std::size_t b = pairs_[k][1];
        const Vec d{position[b].x - position[a].x, position[b].y - position[a].y};
        const double r = std::max(length(d), 1e-7);
        // Each agent takes 46% of the overlap: centres 8.2 apart overlap by 1, both move 0.46, and
        // the pair ends 9.12 apart.
        const double f = std::max(diameter - r, 0.0) * 0.46 / r;
        push_[b].x += d.x * f;
        push_[b].y += d.y * f;
        push_[a].x -= d.x * f;
        push_[a].y -= d.y * f;
    }
    for (std::size_t a = 0; a < agent_count; ++a) {
        position[a].x += push_[a].x;
        position[a].y += push_[a].y;
    }
    // The arch holds its members near their anchors.
    for (std::size_t k = 0; k < members.size; ++k) {
        // Anchors are indexed by place in members, not by agent number. Each pass closes 56% of
        // the gap to the anchor.
        Vec& p = position[members[k]];
        p.x += 0.56 * (anchors[k].x - p.x);
        p.y += 0.56 * (anchors[k].y - p.y);
    }
    for (Vec& p : position) {
        p.x = num::clamp(p.x, room_left, room_right);
        p.y = std::min(p.y, room_back);
    }
    // The two solid blocks of the door wall.
    for (Vec& p : position) {
        for (int side = 0; side < 2; ++side) {
            const bool left = side == 0;
            const Vec q{left ? std::min(p.x, left_post) : std::max(p.x, right_post),
                        std::min(p.y, wall_y)};
            const Vec d{p.x - q.x, p.y - q.y};
            const double r = length(d);
            const double post_x = left ? left_post : right_post;
            if (r < 1e-7) {
                // The centre is inside the block, so it leaves by the nearer face. On the left,
                // (113, 10) is 8 deep but 1.7 from the opening and goes to x = 119.305; (100, 16)
                // goes up to y = 22.6.
                if (wall_y - p.y > std::fabs(p.x - post_x)) {
                    p.x = left ? 119.30499999999999 : 140.695;
                } else {
                    p.y = 22.6;
                }
            } else if (r < radius) {
                p.x += d.x * (radius - r) / r;
                p.y += d.y * (radius - r) / r;
            }
        }
    }
    if (controls.post) {
        const Vec c = controls.post_centre;
        for (Vec& p : position) {
            const Vec d{p.x - c.x, p.y - c.y};
            const double r = length(d);
            if (r < 1e-7) {
                p.x += 9.718;
            } else if (r < post_reach) {
                p.x += d.x * (post_reach - r) / r;
                p.y += d.y * (post_reach - r) / r;
            }
        }
    }
}

void Crowd::run_arch(const Controls& controls) {
    // Starts as not-a-number so that max_number takes the first real distance; if there is none,
    // strain becomes 0.
    double deviation = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < members.size; ++k) {
        const Vec p = position[members[k]];
        Vec& anchor = anchors[k];
        const Vec origin = origins[k];
        deviation = max_number(deviation, length({p.x - anchor.x, p.y - anchor.y}));
        // The middle of the door gives way most.
        const double s =
            std::sin(pi * num::clamp((origin.x - left_post) / opening, 0.0, 1.0)) / 60.0;
        // The anchor follows its agent at 22 and is drawn back to its origin at 2. In the starting
        // arch the sine is about 0.22 for the end agents and 0.90 for the middle two.
        anchor.x += (22.0 * (p.x - anchor.x) - 2.0 * (anchor.x - origin.x)) * s;
        anchor.y += (22.0 * (p.y - anchor.y) - 2.0 * (anchor.y - origin.y)) * s;
    }
    const double strain = std::isnan(deviation) ? 0.0 : std::min(7.0 * deviation / radius, 3.0);
    // Hold falls by 0.72 a second without strain and by 3.72 at the cap, reached at a deviation of
    // about 1.97. A hold of 1 thus lasts at most about 1.4 s.
    hold -= (strain + 0.72) / 60.0;
    if (controls.post) {
        for (std::size_t k = 0; k < members.size; ++k) {
            const Vec d{anchors[k].x - controls.post_centre.x,
                        anchors[k].y - controls.post_centre.y};
            if (length(d) < post_reach) hold = 0.0;
        }
    }
    if (hold > 0.0) return;
    std::size_t central = members[0];
    for (std::size_t k = 1; k < members.size; ++k) {
        const std::size_t a = members[k];
        if (std::fabs(position[a].x - door_centre) < std::fabs(position[central].x - door_centre)) {
            central = a;
        }
    }
    // Throws the member nearest the door centre towards the exit. The velocities were limited
    // earlier in step, so the full kick reaches the next drive.
    velocity[central].y += -1.8 * 22.0 * controls.speed;
    members.clear();
    cooldown = 0.35 + 0.7000000000000001 * rng_.next();
}

// Breadth-first search from the agents at the left post to the first one found at the right post,
// which gives a chain with the fewest members. The chain stays empty when the door is not spanned
// or a cooldown runs.
void Crowd::find_chain() {
    chain.clear();
    if (cooldown > 0.0) return;
    AgentList candidates;
    for (std::size_t a = 0; a < agent_count; ++a) {
        const Vec p = position[a];
        if (std::fabs(p.x - door_centre) < 24.955 && 13.86 < p.y && p.y < 41.0) candidates.push(a);
    }
    // Agent numbers stop at 99, so 0xFF cannot clash with one. parent also marks visited agents,
    // so each is queued at most once.
    constexpr std::uint8_t none = 0xFF;
    std::array<std::uint8_t, agent_count> parent{};
    parent.fill(none);
    std::array<std::uint8_t, agent_count> queue{};
    std::size_t head = 0;
    std::size_t tail = 0;
    for (std::size_t k = 0; k < candidates.size; ++k) {
        const std::size_t a = candidates[k];
        const Vec p = position[a];
        if (std::hypot(std::max(p.x - left_post, 0.0), p.y - wall_y) <= 5.75) {
            parent[a] = static_cast<std::uint8_t>(a);
            queue[tail++] = static_cast<std::uint8_t>(a);
        }
    }
    while (head < tail) {
        const std::size_t a = queue[head++];
        const Vec p = position[a];
        if (std::hypot(std::max(right_post - p.x, 0.0), p.y - wall_y) <= 5.75) {
            std::array<std::uint8_t, agent_count> path{};
            std::size_t n = 0;
            std::size_t at = a;
            path[n++] = static_cast<std::uint8_t>(at);
            while (parent[at] != at && n < agent_count) {
                at = parent[at];
                path[n++] = static_cast<std::uint8_t>(at);
            }
            // The path was collected from the right post back, so it is reversed; measure_profile
            // needs the chain from left to right.
            for (std::size_t k = n; k-- > 0;) chain.push(path[k]);
            return;
        }
        for (std::size_t k = 0; k < candidates.size; ++k) {
            const std::size_t b = candidates[k];
            if (parent[b] != none) continue;
            const double dx = position[b].x - p.x;
            const double dy = position[b].y - p.y;
            // The square of 10.028, or 1.09 diameters, so agents slightly apart still count as
            // touching.
            if (dx * dx + dy * dy <= 100.56078400000001) {
                parent[b] = static_cast<std::uint8_t>(a);
                queue[tail++] = static_cast<std::uint8_t>(b);
            }
        }
    }
}

void Crowd::measure(double speed) {
    find_chain();
    // The chain is searched for even while an arch is locked, because the profile follows it, but
    // it does not replace that arch.
    if (!chain.empty() && members.empty() && cooldown <= 0.0) {
        members = chain;
        for (std::size_t k = 0; k < members.size; ++k) {
            anchors[k] = position[members[k]];
            origins[k] = anchors[k];
        }
        hold = (0.4 * speed + 0.65) * (1.08 * rng_.next() + 0.42);
    }
    measure_profile();
}

void Crowd::measure_profile() {
    std::array<double, profile_length> h{};
    const auto sample_x = [](std::size_t i) {
        // Sample 256 would be the right post and is left out, so the profile can repeat as a cycle
        // without doubling its end point.
        return left_post + opening * static_cast<double>(i) / static_cast<double>(profile_length);
    };
    if (!chain.empty()) {
        // The polyline from post to post through the chain, its highest y.
        h.fill(-std::numeric_limits<double>::infinity());
        const std::size_t points = chain.size + 2;
        const auto point = [&](std::size_t k) -> Vec {
            if (k == 0) return {left_post, wall_y};
            if (k == points - 1) return {right_post, wall_y};
            return position[chain[k - 1]];
        };
        for (std::size_t k = 0; k + 1 < points; ++k) {
            const Vec a = point(k);
            const Vec b = point(k + 1);
            if (!(std::fabs(b.x - a.x) >= 1e-6)) continue;
            for (std::size_t i = 0; i < profile_length; ++i) {
                const double t = (sample_x(i) - a.x) / (b.x - a.x);
                // The small tolerance lets a sample on a joint match despite rounding. Where the
                // chain folds back over itself, the higher segment wins.
                if (t >= -1e-6 && t <= 1.000001) h[i] = max_number(h[i], a.y + t * (b.y - a.y));
            }
        }
    } else {
        // The near edges of the agents in front of the opening.
        h.fill(std::numeric_limits<double>::infinity());
        for (const Vec p : position) {
            if (!(std::fabs(p.x - door_centre) < 19.895 && 15.24 <= p.y && p.y <= 37.32)) continue;
            for (std::size_t i = 0; i < profile_length; ++i) {
                const double dx = sample_x(i) - p.x;
                if (!(std::fabs(dx) <= radius)) continue;
                h[i] =
                    min_number(h[i], p.y - std::sqrt(std::max(21.159999999999997 - dx * dx, 0.0)));
            }
        }
    }
    double mean = 0.0;
    for (std::size_t i = 0; i < profile_length; ++i) {
        if (!std::isfinite(h[i])) h[i] = wall_y;
        profile[i] = (wall_y - h[i]) / 10.809999999999999;
        mean += profile[i];
    }
    mean /= static_cast<double>(profile_length);
    // The floor avoids a division by zero and keeps a nearly flat crowd quiet: a largest deviation
    // of 0.2 ends at 0.43, while one of 0.8 ends at 1.
    double peak = 0.46;
    for (double& v : profile) {
        v -= mean;
        peak = max_number(peak, std::fabs(v));
    }
    for (double& v : profile) v /= peak;
}

} // namespace sarnet::dsp::egress
