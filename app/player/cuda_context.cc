/*
 * Passes the parent to QObject and does no CUDA work.
 */
#include "cuda_context.h"

CudaContext::CudaContext(QObject* parent) : QObject(parent) {}

CudaContext::~CudaContext() = default;
