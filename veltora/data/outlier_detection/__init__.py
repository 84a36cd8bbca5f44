"""veltora.data.outlier_detection"""
