#pragma once

#include "Platform/Result.hpp"
#include "Velmora/recording/LocationManager.hpp"

#include <memory>
#include <string>

struct gps_data_t;

namespace velmora {

// Fixes from gpsd, the Linux GPS service, through its client library (libgps). The connection is
// read without blocking from a 0.1 s timer on the run loop, so fixes arrive on the loop's thread
// like every other source's.
//
// Each TPV report becomes one fix (repeated reports of one epoch are dropped). gpsd states its
// error estimates at about 95 % confidence; they are halved to the one-sigma meaning of a fix's
// accuracy. A report without a 2D or 3D fix is a void fix (negative accuracies).
//
// Error contract: `connect` returns an Error naming host and port when gpsd cannot be reached; a
// connection that drops later is reported to the delegate as a location error, after which
// `connectionLost()` is true.
class GpsdLocationManager final : public LocationManager {
  public:
    static constexpr const char* kDefaultHost = "localhost";
    static constexpr const char* kDefaultPort = "2947";

    GpsdLocationManager(std::shared_ptr<RunLoop> loop, std::string host = kDefaultHost,
                        std::string port = kDefaultPort);
    ~GpsdLocationManager() override;

    Status connect();
    bool isConnected() const { return data_ != nullptr; }
    bool connectionLost() const { return lost_; }
    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    std::string address() const { return host_ + ":" + port_; }
    long long reportsRead() const { return reports_; }

  protected:
    void beginLocationUpdates() override;
    void endLocationUpdates() override;

  private:
    void poll();
    void close();

    std::string host_, port_;
    std::unique_ptr<gps_data_t> data_;
    std::shared_ptr<Timer> pollTimer_;
    bool lost_ = false;
    long long reports_ = 0;
    double lastTime_ = -1.0;
};

} // namespace velmora
