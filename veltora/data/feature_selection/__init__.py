"""veltora.data.feature_selection"""
