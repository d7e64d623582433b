// The player's CUDA context: the render container holds one for its lifetime. It carries no
// state; the player never uses CUDA here, so nothing reads it.
#pragma once

#include <QObject>

class CudaContext : public QObject {
  Q_OBJECT

 public:
  explicit CudaContext(QObject* parent = nullptr);
  ~CudaContext() override;
};
